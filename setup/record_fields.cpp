// The record's fields as setup's screens and the import read them: no
// console here, so that kstimp and the tests take them alone.
#include "setup/setup.h"

#include <algorithm>
#include <cstring>

std::string FieldText(const char (&field)[66]) { return std::string(field, strnlen(field, sizeof field - 1)); }

void SetFieldText(char (&field)[66], std::string_view text) {
    std::size_t length = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

int KeptIssues(const ReaderConfig& config) { return std::clamp<int>(config.issuesKept, 1, 5); }

void NormaliseSwitches(ReaderConfig& config) {
    config.downloadEnabled = config.downloadEnabled != 0 ? 1 : 0;
    config.swapEnabled = config.swapEnabled == 1 ? 1 : 0;
    config.useXmsEms = config.useXmsEms == 1 ? 1 : 0;
}
