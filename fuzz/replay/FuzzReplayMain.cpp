// The main of a fuzz target built without libFuzzer: feeds the empty input and then every file named on
// the command line (a folder stands for its files, in name order) to the target once, so a compiler
// other than clang builds the target and the sanitizers replay its corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The inputs named on the command line, or none when one cannot be read: a corpus that went missing must
// fail the run, not pass it empty.
bool collect(int argc, char** argv, std::vector<fs::path>& inputs) {
    for (int i = 1; i < argc; ++i) {
        const fs::path argument(argv[i]);
        std::error_code error;
        if (fs::is_regular_file(argument, error)) {
            inputs.push_back(argument);
            continue;
        }
        if (!fs::is_directory(argument, error)) {
            std::cerr << "no such input file or folder: " << argument << '\n';
            return false;
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(argument, error))
            if (entry.is_regular_file()) files.push_back(entry.path());
        if (error || files.empty()) {
            std::cerr << "no inputs in " << argument << '\n';
            return false;
        }
        std::sort(files.begin(), files.end());
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    if (!collect(argc, argv, inputs)) return 2;

    // libFuzzer never passes a null pointer, not even for the empty input.
    static const std::uint8_t none = 0;
    LLVMFuzzerTestOneInput(&none, 0);
    for (const auto& path : inputs) {
        std::cout << "replaying " << path.string() << std::endl;  // flushed: a crash names its input
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "cannot read " << path << '\n';
            return 2;
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    }
    std::cout << "replayed " << inputs.size() << " inputs and the empty one\n";
    return 0;
}
