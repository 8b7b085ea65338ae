#pragma once
// How a SIP URI's parts are written: every byte a part may not hold as it stands is %-escaped,
// so the text reads back as the same URI (CQspSIPURL::GetURL).
#include <string>
#include <string_view>

// The part a parameter's name is written as (beside the parts of QspSIPCharacters.h).
constexpr int kQspURLParameterName = 100;

// Appends `text` to *out with the bytes `part` may not hold %-escaped (lower-case hex).
void QspAppendURLEscaped(std::string* out, std::string_view text, int part);
