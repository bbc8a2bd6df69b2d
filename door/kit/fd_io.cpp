// The check and the wake-up every link's writes share.
#include "door/kit/fd_io.h"

namespace kit {

namespace {
bool (*hangUpCheck)() = nullptr;
int wakeFd = -1;
}   // namespace

void SetLinkHangUpCheck(bool (*hungUp)()) { hangUpCheck = hungUp; }

void SetLinkWakeFd(int fd) { wakeFd = fd; }

bool (*LinkHangUpCheck())() { return hangUpCheck; }

int LinkWakeFd() { return wakeFd; }

}   // namespace kit
