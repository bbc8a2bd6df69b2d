#include "door/kit/wait_sources.h"

#include <map>
#include <mutex>

namespace kit {
namespace {

// Never destroyed: a link or console held by the session's own statics
// removes its source while the program's statics are being destroyed.
std::mutex& Guard() {
    static auto* guard = new std::mutex;
    return *guard;
}

std::map<int, WaitSource>& Sources() {
    static auto* sources = new std::map<int, WaitSource>;
    return *sources;
}

int nextNumber = kFirstWaitSource;

}   // namespace

int AddWaitSource(const WaitSource& source) {
    std::lock_guard<std::mutex> lock(Guard());
    const int number = nextNumber++;
    Sources()[number] = source;
    return number;
}

void RemoveWaitSource(int number) {
    std::lock_guard<std::mutex> lock(Guard());
    Sources().erase(number);
}

bool FindWaitSource(int number, WaitSource& out) {
    std::lock_guard<std::mutex> lock(Guard());
    const auto found = Sources().find(number);
    if (found == Sources().end()) {
        return false;
    }
    out = found->second;
    return true;
}

}   // namespace kit
