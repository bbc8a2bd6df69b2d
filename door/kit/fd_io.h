// What every link's writes share: the check that tells a write waiting
// for a slow caller that the session is over, and what the wait listens to
// beside the link.
#pragma once

namespace kit {

// Asked several times a second (and at once when the wake-up descriptor is
// readable) while a write waits for a caller who does not take more; when
// it returns true the write gives up as on a lost carrier. The kit installs
// its check of signals, the time limit and inactivity here; without one a
// write waits as long as it takes.
void SetLinkHangUpCheck(bool (*hungUp)());
// Polled beside the link while a write waits (the kit's signal pipe on
// Unix, its wait source on Windows); -1: none.
void SetLinkWakeFd(int fd);
// What is installed now (nullptr: none), so the kit and the tests can see it.
bool (*LinkHangUpCheck())();
int LinkWakeFd();

}   // namespace kit
