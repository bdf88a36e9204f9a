// Writes a sample asset root for the tray panel: drawn glyphs, brand discs, the menu-bar icon and the ring
// colours. Usage: tray-assets <folder>
#include "TrayPanelKit/testing/AssetPainter.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tray-assets <folder>\n");
        return 64;
    }
    try {
        lumorra::tray::testing::writeSampleAssetRoot(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tray-assets: %s\n", error.what());
        return 73;
    }
    return 0;
}
