// The backend's settings reader on arbitrary PPD text: libppd's parser and
// getCupsParm's default-choice values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "job_state.h"
#include "settings.h"

namespace {

std::string ppdPath;

void resetSettings()
{
    // Every setting goes back to its starting value, so each input starts from the same values
    // whatever the previous input set.
    blackness = cutterSet = rotationAngle = 0;
    horizontalOffset = verticalOffset = 0;
    horizontalOffsetValue = verticalOffsetValue = 0;
    stpTemplateCM = kNoTemplate;
    stpTemplateMM = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The process id in the name gives each fuzzing process a file of its own; the PPD variable
    // names that file for the whole run.
    ppdPath = "/tmp/zr7-fuzz-settings-" + std::to_string(getpid()) + ".ppd";
    setenv("PPD", ppdPath.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fopen(ppdPath.c_str(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    resetSettings();
    getCupsParm();
    PrintData pd = PrintData();
    copySettingsToRecord(&pd);
    // The file is removed after every input and written afresh for the next.
    unlink(ppdPath.c_str());
    return 0;
}
