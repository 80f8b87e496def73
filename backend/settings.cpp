// Printer settings from the default choices of the queue's PPD, into the
// settings globals, each logged.
#include "settings.h"

#include "decimal_value.h"
#include "job_state.h"
#include "shared_log.h"

#include <cstdio>
#include <cstdlib>

#include <cups/ppd.h>

namespace {

struct SettingOption {
    const char *keyword;
    int32_t *global;  // nullptr: the option is only logged
};

// In the order in which they are looked up and logged.
const SettingOption kSettingOptions[] = {
    {"RotationAngle", &rotationAngle},
    {"Blackness", &blackness},
    {"CutterSet", &cutterSet},
    {"HorizontalOffset", &horizontalOffset},
    {"HorizontalOffsetValue", &horizontalOffsetValue},
    {"VerticalOffset", &verticalOffset},
    {"VerticalOffsetValue", &verticalOffsetValue},
    {"IsDebug", nullptr},
    {"StpTemplateCM", &stpTemplateCM},
    {"StpTemplateMM", &stpTemplateMM},
};

// libcups marks its PPD functions deprecated; they are the ones that read
// a queue's PPD defaults, so the warning is silenced here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

ppd_file_t *openQueuePpd()
{
    const char *path = getenv("PPD");
    return path ? ppdOpenFile(path) : nullptr;
}

void readSetting(ppd_file_t *ppd, const SettingOption &setting)
{
    ppd_option_t *option = ppdFindOption(ppd, setting.keyword);
    if (!option)
        return;
    int value = decimalValue(option->defchoice);
    if (setting.global)
        *setting.global = value;
    fprintf(stderr, "korvid_getCupsParm: %s (%s):%s(%d)\n", option->keyword, option->text,
            option->defchoice, value);
}

void closeQueuePpd(ppd_file_t *ppd)
{
    ppdClose(ppd);
}

#pragma GCC diagnostic pop

}  // namespace

void getCupsParm()
{
    ppd_file_t *ppd = openQueuePpd();
    openSharedLog(kBackendLogName);
    if (!ppd)
        return;
    for (const SettingOption &setting : kSettingOptions)
        readSetting(ppd, setting);
    closeQueuePpd(ppd);
}
