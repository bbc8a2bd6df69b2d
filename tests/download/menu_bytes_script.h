// A caller's keys as a script that also says where a sysop chat or shell
// ends: the menu tests run the kit's after-chat or after-shell procedure at
// that point, one key a read, and hang up when the script runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "door/door_state.h"
#include "door/kit/door_kit.h"
#include "door/kit/kit_calls.h"
#include "door/kit/link.h"

namespace download_test {

// In the key scripts: run the kit's after-chat (or after-shell) procedure
// here, as a sysop chat (or shell) ending at this point would.
inline constexpr char kChat = '\x01';
inline constexpr char kShell = '\x02';

class ScriptedLink : public kit::MemoryLink {
public:
    explicit ScriptedLink(std::string script) : script_(std::move(script)) {}

    long Read(uint8_t* buffer, std::size_t capacity) override {
        while (at_ < script_.size() && (script_[at_] == kChat || script_[at_] == kShell)) {
            DoorHook hook = script_[at_++] == kChat ? doorControl.afterChatHook : doorControl.afterShellHook;
            if (hook != nullptr) hook();
        }
        if (at_ == script_.size()) {
            kit::FlushCallerOutput();
            return -1;
        }
        if (capacity == 0) return 0;
        buffer[0] = static_cast<uint8_t>(script_[at_++]);
        return 1;
    }

private:
    std::string script_;
    std::size_t at_ = 0;
};

}   // namespace download_test
