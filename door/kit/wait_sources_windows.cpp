#include "door/kit/wait_sources.h"

#include <map>
#include <mutex>

namespace kit {
namespace {

std::mutex& Guard() {
    static std::mutex guard;
    return guard;
}

std::map<int, WaitSource>& Sources() {
    static std::map<int, WaitSource> sources;
    return sources;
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
