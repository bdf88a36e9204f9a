#pragma once

#include "LumorraRemoteProtocol/TextCase.h"
