/*
 * Turns the state of an import into six lines of text and back, refusing text that does not fit
 * the form. JournalText and ParseJournal share one fixed order of lines, so a change to one needs
 * the same change in the other. The directories line carries what Fingerprint gives, a PosixCksum
 * in decimal, and ParseJournal checks only that it is made of digits: whether it matches the
 * present directories is left to the caller.
 */
#include "kstimp/journal.h"

#include <cstdint>
#include <sstream>

namespace kstimp {

namespace {

constexpr const char* kHeading = "kestrel import journal ";

// Dates are MM/DD/YYYY as read: digits and slashes, or nothing.
bool IsDateField(const std::string& text) { return text.find_first_not_of("0123456789/") == std::string::npos; }

// One "key value" line; the value may be empty.
bool Field(std::istringstream& lines, const char* key, std::string& value) {
    std::string line;
    if (!std::getline(lines, line)) {
        return false;
    }
    // The space belongs to the prefix, so a longer key such as "newer" does not pass for "new".
    const std::string prefix = std::string(key) + " ";
    // JournalText writes an empty date as "new " with the space; a line that lost its trailing
    // space is taken as empty too.
    if (line == key) {
        value.clear();
        return true;
    }
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    value = line.substr(prefix.size());
    return true;
}

}   // namespace

std::string JournalText(const Journal& journal) {
    return std::string(kHeading) + std::to_string(journal.version) + "\ndirectories " + journal.directories +
           "\nkind " + (journal.update ? "update" : "rotate") + "\nnext " +
           (journal.next < 0 ? std::string("done") : std::to_string(journal.next)) + "\nnew " + journal.newDate +
           "\nold " + journal.oldDate + "\n";
}

std::optional<Journal> ParseJournal(const std::string& text, int slots) {
    std::istringstream lines(text);
    std::string heading, kind, next;
    Journal journal;
    if (!std::getline(lines, heading)) {
        return std::nullopt;
    }
    if (heading == std::string(kHeading) + "1") {
        journal.version = 1;
    } else if (heading != std::string(kHeading) + "2") {
        return std::nullopt;
    }
    if (!Field(lines, "directories", journal.directories) || !Field(lines, "kind", kind) ||
        !Field(lines, "next", next) || !Field(lines, "new", journal.newDate) || !Field(lines, "old", journal.oldDate)) {
        return std::nullopt;
    }
    if (kind != "rotate" && kind != "update") {
        return std::nullopt;
    }
    journal.update = kind == "update";
    // One digit only: with seven slots "6" is taken, "7" and "10" are refused.
    if (next == "done") {
        journal.next = -1;
    } else if (next.size() == 1 && next[0] >= '0' && next[0] < char('0' + slots)) {
        journal.next = next[0] - '0';
    } else {
        return std::nullopt;
    }
    if (!IsDateField(journal.newDate) || !IsDateField(journal.oldDate) || journal.directories.empty() ||
        journal.directories.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return journal;
}

unsigned long PosixCksum(const std::string& bytes) {
    uint32_t crc = 0;
    auto add = [&crc](uint8_t byte) {
        crc ^= uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    };
    for (char c : bytes) {
        add(uint8_t(c));
    }
    // Low byte first and no leading zero bytes: 300 bytes add 0x2C, then 0x01. Empty input adds
    // none and gives 4294967295.
    for (auto length = uint64_t(bytes.size()); length != 0; length >>= 8) {
        add(uint8_t(length & 0xFF));
    }
    return ~crc & 0xFFFFFFFFu;
}

std::string Fingerprint(const std::string& incoming, const std::vector<std::string>& slots) {
    std::string lines = incoming + "\n";
    for (const std::string& slot : slots) {
        lines += slot + "\n";
    }
    return std::to_string(PosixCksum(lines));
}

}   // namespace kstimp
