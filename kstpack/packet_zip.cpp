/*
 * Packs files held in memory into one archive with libzip and puts it in place by a rename. The
 * steps depend on their order: check the directory, clear old temporaries, fill the archive under
 * a temporary name, close it, rename it. A failure at any step sets error and returns false, after
 * giving up whatever the steps before it had opened or written.
 */
#include "kstpack/packet_zip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/temp_files.h"

namespace kstpack {
namespace {

constexpr const char* kTempTag = "kstpack";

// Lets a file name be appended directly: "in" becomes "in/", "in/" stays, and an empty name
// becomes "./", the current directory.
std::string WithSeparator(std::string directory) {
    if (directory.empty()) {
        directory = "./";
    } else if (directory.back() != '/') {
        directory.push_back('/');
    }
    return directory;
}

// The text belongs to the archive, so it is copied into a string before the caller discards the
// archive.
std::string ZipMessage(zip_t* archive) {
    const char* text = zip_strerror(archive);
    return text != nullptr ? text : "archive error";
}

}   // namespace

bool WritePacketZip(const std::string& directory, const std::vector<PacketFile>& files, std::string& error) {
    const std::string dir = WithSeparator(directory);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "incoming directory " + dir + ": " + (errno != 0 ? std::strerror(errno) : "not a directory");
        return false;
    }
    // A dot-file named after this process: the import script and the door
    // pass over hidden files, and a later run removes the ones of a run that
    // was killed half-way (libzip's own temporary carries a further suffix).
    const std::string hidden = dir + "." + std::string(kArchiveName);
    RemoveStaleTemporaries(hidden, kTempTag);
    const std::string temporary = TemporaryName(hidden, kTempTag);
    ::unlink(temporary.c_str());
    int code = 0;
    // ZIP_EXCL fails on an existing file, so entries are never added to somebody else's archive.
    zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    if (archive == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        error = temporary + ": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    // Read once, so that all entries carry the same time.
    const std::time_t now = std::time(nullptr);
    for (const PacketFile& file : files) {
        // The buffers outlive zip_close, which reads them.
        zip_source_t* source = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
        const zip_int64_t index =
            source != nullptr ? zip_file_add(archive, file.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_CP437)
                              : -1;
        if (index < 0) {
            error = ZipMessage(archive);
            // zip_file_add takes over the source only when it succeeds; after a failure it is
            // still ours to free.
            if (source != nullptr) {
                zip_source_free(source);
            }
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), now, 0);
        // Unpacked as plain files readable by all, writable by the owner.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(0100644) << 16);
    }
    // libzip compresses and writes here, so a full disk shows up now and not while adding. A
    // failed close leaves the archive open, hence the discard.
    if (zip_close(archive) != 0) {
        error = temporary + ": " + ZipMessage(archive);
        zip_discard(archive);
        ::unlink(temporary.c_str());
        return false;
    }
    const std::string final = dir + std::string(kArchiveName);
    // Both names are in one directory, so the rename stays on one file system and replaces the old
    // archive in a single step. libzip writes no file for an archive without entries, so an empty
    // list fails here.
    if (std::rename(temporary.c_str(), final.c_str()) != 0) {
        error = final + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}   // namespace kstpack
