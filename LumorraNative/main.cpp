#include "LumorraMacKit/entry/LumorraNativeMain.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    return lumorra::mackit::LumorraNativeMain::run(arguments);
}
