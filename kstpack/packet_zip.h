// KESTREL.ZIP: the day's section files in one archive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kstpack {

inline constexpr std::string_view kArchiveName = "KESTREL.ZIP";

struct PacketFile {
    std::string name;
    std::string bytes;
};

// Writes the archive under a hidden temporary name in directory and renames
// it to KESTREL.ZIP (replacing one not yet imported), so that the import
// never sees half an archive. False with the reason; nothing is left behind.
bool WritePacketZip(const std::string& directory, const std::vector<PacketFile>& files, std::string& error);

}   // namespace kstpack
