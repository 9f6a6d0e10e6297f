// Runs a fuzz target once over every input given on the command line, without libFuzzer: any
// compiler builds it, and the tests replay the seeds with it (under the sanitizers too).
//   <target>_replay <file or folder>...
// A folder gives every regular file under it, in name order. A broken invariant aborts inside
// the target; the name of the input that was running is then the last line printed. No input at
// all is a failure too: a moved or emptied seed folder must not pass unnoticed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Appends the inputs that `arg` names; false when it names nothing readable.
bool collect(const fs::path& arg, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_regular_file(arg, error)) {
        inputs.push_back(arg);
        return true;
    }
    if (!fs::is_directory(arg, error))
        return false;
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(arg, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file(error))
            found.push_back(it->path());
    if (error)
        return false;
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

bool read(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file or folder>...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
        if (!collect(argv[i], inputs)) {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
    if (inputs.empty()) {
        std::fprintf(stderr, "no input to run\n");
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    for (const fs::path& input : inputs) {
        if (!read(input, bytes)) {
            std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
            return 1;
        }
        std::fprintf(stderr, "running %s (%zu bytes)\n", input.c_str(), bytes.size());
        // libFuzzer reserves every result but 0 and -1 (keep out of the corpus).
        const int result = LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        if (result != 0 && result != -1) {
            std::fprintf(stderr, "%s: the target returned %d\n", input.c_str(), result);
            return 1;
        }
    }
    std::printf("%zu inputs ran\n", inputs.size());
    return 0;
}
