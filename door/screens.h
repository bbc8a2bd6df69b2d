// The door's procedures that more than one screen calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// session.cpp
void MakeTodayDate();
void ExitCleanup();
void ClearForSysop();

// title_box.cpp: the seven-row ANSI title box every ANSI menu starts with.
extern const std::string_view titleBox;
// titleBox through DoorDisplayEmulated, each row from its own start when the
// caller's window is known to be wider than 80 columns.
void DisplayTitleBox();
// What a screen waits on before it goes on.
inline constexpr std::string_view kAnyKeyPrompt = "-- Press any key --";
// The maker's two credit lines.
extern const std::string_view kCreditLine1;
extern const std::string_view kCreditLine2;

// caller_keys.cpp
int16_t ReadCallerKey();

// packets.cpp
void ReadPacketDate(int16_t slot, char out[11]);
void ScanPackets();
void ProbeSections();
// The path of a file of packet slot: the slot's directory string followed
// directly by the name; when no file has exactly that name, a file in that
// directory whose name matches without regard to case is used instead.
std::string PacketFilePath(int16_t slot, std::string_view fileName);
// Opens a packet file for reading through the shared open, but only when it
// is a regular file; -1 otherwise (a device, FIFO or directory is no
// section file). The caller closes the descriptor.
int OpenPacketFile(const std::string& path);
// OpenPacketFile on PacketFilePath's file, the exact name tried first: the
// directory is searched only when no file has it.
int OpenSlotFile(int16_t slot, std::string_view fileName);
// Up to capacity bytes of the file as they stand (no CR dropped); fewer at
// its end or on a read error.
std::size_t ReadFileBytes(int fd, char* buffer, std::size_t capacity);

// main_menu.cpp
void RunMainMenu();

// section_menu.cpp
void SectionMenu();

// packet_menu.cpp
void PacketMenu();

// download.cpp
void DownloadPacket();
