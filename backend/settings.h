// Printer settings from the default choices of the queue's PPD.
#pragma once

// Reads RotationAngle, Blackness, CutterSet, the offsets, IsDebug (only
// logged) and the label template from the PPD named by "PPD" into the
// settings globals of job_state.h, one log line per option found. Reopens
// (and so truncates) the shared log. Options missing from the PPD, or a
// missing PPD, leave their globals as they are.
void getCupsParm();
