#pragma once
// Precompiled for the test programs: the library set plus GoogleTest and GoogleMock.
#include "../async/AsioPch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
