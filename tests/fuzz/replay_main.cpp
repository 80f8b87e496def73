// Runs a fuzz target's LLVMFuzzerTestOneInput over files, in builds
// without libFuzzer: every argument is a file, or a folder whose files are
// all taken. A crash, a sanitizer report or a failed check of the target
// fails the run; so does an argument that names nothing.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool readWhole(const std::string &path, std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    bytes.clear();
    uint8_t block[65536];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;)
        bytes.insert(bytes.end(), block, block + n);
    fclose(f);
    return true;
}

void collect(const std::string &path, std::vector<std::string> &files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.')
            collect(path + "/" + e->d_name, files);
    closedir(dir);
}

}  // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0;
    for (int i = 1; i < argc; i++) {
        std::vector<std::string> files;
        collect(argv[i], files);
        if (files.empty()) {
            fprintf(stderr, "replay: nothing to run in %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> bytes;
        for (const std::string &f : files) {
            if (!readWhole(f, bytes)) {
                fprintf(stderr, "replay: cannot read %s\n", f.c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            inputs++;
        }
    }
    printf("replay: %d inputs ran clean\n", inputs);
    return 0;
}
