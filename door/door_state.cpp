// The one instance of each session-wide record.
#include "door/door_state.h"

ReaderConfig readerConfig{};
SessionState session;
PacketStore packets;
ReadingState reading;
