#include "LumorraRemoteProtocol/keyboard/RemoteControllerKeyRouting.h"
#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardPresentation.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Presentation = RemoteKeyboardPresentation;
using Command = Presentation::CaptureCommand;
using Surface = RemoteKeyboardSurface;
using Route = RemoteControllerKeyRoute;
using Mods = RemoteKeyModifiers;

TEST(RemoteControllerKeyRouting, RoutesAndAsksAboutTheInputSourceOnlyWhenNeeded) {
    const struct {
        const char* name;
        Mods modifiers;
        bool inputMethod;
        bool markedText;
        Route route;
        bool asks;
    } cases[] = {
        {"marked text wins over command", Mods::command(), false, true, Route::inputMethod, false},
        {"command-C", Mods::command(), true, false, Route::physical, false},
        {"control", {Mods::control(), Mods::shift()}, true, false, Route::physical, false},
        {"letter under an input method", {}, true, false, Route::inputMethod, true},
        {"letter under a plain layout", {}, false, false, Route::physical, true},
        {"option alone leaves it to the source", Mods::option(), true, false, Route::inputMethod, true},
        {"shift alone leaves it to the source", Mods::shift(), false, false, Route::physical, true},
    };
    for (const auto& c : cases) {
        int asked = 0;
        const auto source = [&] {
            ++asked;
            return c.inputMethod;
        };
        EXPECT_EQ(RemoteControllerKeyRouting::route(c.modifiers, source, c.markedText), c.route) << c.name;
        EXPECT_EQ(asked, c.asks ? 1 : 0) << c.name;
    }
}

TEST(RemoteKeyboardPresentation, RequestCounterGrowsOnlyWhenTheSystemKeyboardIsNewlyWanted) {
    Presentation presentation;
    EXPECT_EQ(presentation, (Presentation{false, Surface::ime, 0, false}));
    EXPECT_TRUE(presentation.showsFloatingControls());

    presentation.open();
    EXPECT_EQ(presentation.imeRequest, 1u);
    EXPECT_TRUE(presentation.wantsIme());
    EXPECT_FALSE(presentation.showsFloatingControls());

    presentation.select(Surface::computer);
    EXPECT_EQ(presentation.imeRequest, 1u);
    EXPECT_FALSE(presentation.wantsIme());
    EXPECT_TRUE(presentation.isOpen);

    presentation.select(Surface::computer);  // already there
    presentation.select(Surface::ime);
    EXPECT_EQ(presentation.imeRequest, 2u);

    presentation.toggleFromUser();
    EXPECT_FALSE(presentation.isOpen);
    presentation.select(Surface::computer);  // ignored while closed
    EXPECT_EQ(presentation.surface, Surface::ime);
    presentation.toggleFromUser();
    EXPECT_EQ(presentation, (Presentation{true, Surface::ime, 3, false}));

    presentation.select(Surface::computer);
    presentation.toggleFromUser();  // closing returns to the input method
    EXPECT_EQ(presentation, (Presentation{false, Surface::ime, 3, false}));
}

TEST(RemoteKeyboardPresentation, SystemKeyboardHidingClosesOnlyAfterItWasShown) {
    Presentation presentation;
    presentation.open();
    presentation.systemKeyboard(false);
    EXPECT_TRUE(presentation.isOpen);
    presentation.systemKeyboard(true);
    EXPECT_TRUE(presentation.imeShown);
    presentation.systemKeyboard(false);
    EXPECT_EQ(presentation, (Presentation{false, Surface::ime, 1, false}));

    Presentation computer;
    computer.open();
    computer.select(Surface::computer);
    computer.systemKeyboard(true);
    EXPECT_FALSE(computer.imeShown);
    computer.systemKeyboard(false);
    EXPECT_TRUE(computer.isOpen);
    computer.captureFocusLost(computer.imeRequest);
    EXPECT_TRUE(computer.isOpen);

    Presentation shown;
    shown.open();
    shown.systemKeyboard(true);
    shown.leftForeground();
    EXPECT_EQ(shown, (Presentation{false, Surface::ime, 1, false}));
}

TEST(RemoteKeyboardPresentation, StaleFocusLossIsIgnored) {
    Presentation presentation;
    presentation.open();
    presentation.select(Surface::computer);
    presentation.select(Surface::ime);
    ASSERT_EQ(presentation.imeRequest, 2u);
    presentation.captureFocusLost(1);
    EXPECT_TRUE(presentation.isOpen);
    presentation.captureFocusLost(2);
    EXPECT_FALSE(presentation.isOpen);
}

TEST(RemoteKeyboardPresentation, CaptureCommand) {
    const struct {
        bool wantsIme;
        std::uint64_t request, handled;
        bool focused;
        Command command;
    } cases[] = {
        {true, 5, 4, false, {Command::Focus{5}}},
        {true, 5, 4, true, {Command::Focus{5}}},
        {true, 5, 5, false, {Command::None{}}},
        {false, 5, 4, true, {Command::Release{}}},
        {false, 5, 5, false, {Command::None{}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Presentation::captureCommand(c.wantsIme, c.request, c.handled, c.focused), c.command)
            << c.wantsIme << c.request << c.handled << c.focused;
}

}  // namespace
}  // namespace lumorra::protocol
