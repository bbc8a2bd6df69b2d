// The packet the in-process benchmarks read: five section files of 40000
// bytes (the most the door reads) in a temporary directory, removed at the
// end.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace bench {

// Headlines, each with storyLines lines of about 70 characters, cut to
// exactly 40000 bytes after the four header lines.
inline std::string SectionFile(int storyLines) {
    std::string text = "KESTREL NEWS PACKET - NEWSLINE\r\nBench edition\r\nDEC 22, 2026\r\nTuesday edition\r\n";
    const std::string story = "The council met again this evening to talk about the harbour road and ";
    for (int n = 0; text.size() < 40000; ++n) {
        text += "\r\nHEADLINE NUMBER " + std::to_string(n) + " OF THE BENCH PACKET\r\n";
        for (int line = 0; line < storyLines; ++line) text += story + "\r\n";
    }
    text.resize(40000);
    return text;
}

class PacketDirectory {
public:
    explicit PacketDirectory(int storyLines) {
        char pattern[] = "/tmp/kstbenchXXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "";
        if (dir_.empty()) return;
        const std::string body = SectionFile(storyLines);
        for (const char* name : {"NEWSLINE.KST", "MONYLINE.KST", "SPRTLINE.KST", "LIFELINE.KST", "WTHRLINE.KST"}) {
            std::FILE* file = std::fopen((dir_ + "/" + name).c_str(), "wb");
            if (file == nullptr) continue;
            std::fwrite(body.data(), 1, body.size(), file);
            std::fclose(file);
        }
    }
    ~PacketDirectory() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    PacketDirectory(const PacketDirectory&) = delete;
    PacketDirectory& operator=(const PacketDirectory&) = delete;
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

}   // namespace bench
