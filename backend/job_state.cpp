// The job's state: the print-head, settings and buffer globals, and the
// record's small accessors.
#include "job_state.h"

// Starting print-head values, kept until the head query of an opened printer writes them; 72 bytes
// per row is 576 dots.
int32_t xDpi = 300;
int32_t yDpi = 300;
int32_t zr7RowBytes = 72;
int32_t zr7SplitRows = 24;

int32_t blackness = 0;
int32_t cutterSet = 0;
int32_t rotationAngle = 0;
int32_t horizontalOffset = 0;
int32_t verticalOffset = 0;
int32_t horizontalOffsetValue = 0;
int32_t verticalOffsetValue = 0;
// Starts at kNoTemplate, so hasLabelTemplate is false for the record until a setting writes
// another value here.
int32_t stpTemplateCM = kNoTemplate;
int32_t stpTemplateMM = 0;

volatile sig_atomic_t bSysCancel = 0;

unsigned char tmpData[kWorkBufferSize];
unsigned char pdData[kWorkBufferSize];
unsigned char *fnData = nullptr;
unsigned char *dstData = nullptr;
int32_t dstDataLen = 0;

unsigned char *pBuf = nullptr;
int32_t pBufSize = 0;

// Narrowing keeps the low byte: a horizontalOffsetValue of 200 reaches the record as -56, which
// the offset step then treats as no shift.
void copySettingsToRecord(PrintData *pd)
{
    pd->blackness = static_cast<uint8_t>(blackness);
    pd->cutterSet = static_cast<uint8_t>(cutterSet);
    pd->rotation = static_cast<int8_t>(rotationAngle);
    pd->xOffsetDir = horizontalOffset;
    pd->yOffsetDir = verticalOffset;
    pd->xOffset = static_cast<int8_t>(horizontalOffsetValue);
    pd->yOffset = static_cast<int8_t>(verticalOffsetValue);
    pd->templateCM = stpTemplateCM;
    pd->templateMM = stpTemplateMM;
}

bool hasLabelTemplate(const PrintData *pd)
{
    return pd->templateCM != kNoTemplate;
}

PageImage recordImage(const PrintData *pd, const unsigned char *bytes)
{
    return PageImage{bytes, pd->w, pd->h, pd->rowBytes};
}
