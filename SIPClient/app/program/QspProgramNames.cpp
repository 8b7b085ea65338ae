/*
 * Turns a build text into a number that orders builds, and into the shorter version id derived
 * from it.
 */
#include "SIPClient/app/program/QspProgramNames.h"

#include "Lb/LbUtils/CLbNumeric.h"

// "1105c" gives 1105 from its first four characters and 3 from the upper-cased "C", so 110503;
// when the four characters do not parse, the number part is 0.
uint32_t QspParseBuildNumber(const CLbString& buildText) {
    if (buildText.IsEmpty()) return 0;
    const int numberLength = 4;  // "9999"
    uint32_t number = 0;
    if (!CLbNumeric(buildText.Left(numberLength)).ParseUInt32(&number)) number = 0;
    CLbString suffix = buildText.Mid(numberLength);
    suffix.MakeUpper();
    uint32_t letter = 0;
    char first = suffix.GetAt(0);
    if (first >= 'A' && first <= 'Z') letter = static_cast<uint32_t>(first - 'A' + 1);
    return number * 100u + letter;
}

uint32_t QspBuildNumberToVersionID(const CLbString& buildText) { return QspParseBuildNumber(buildText) % 100000u; }
