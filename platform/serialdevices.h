// Serial port names. The settings name a port "COMn" (optionally with the
// "\\.\" device prefix); here it is the n-th serial line, /dev/ttyS<n-1>.
// A modem may also sit behind a USB adapter (/dev/ttyUSB*, /dev/ttyACM*).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// "COMn" (n from 1 to 256, letter case ignored, with or without the prefix)
// becomes "/dev/ttyS<n-1>"; any other name comes back without the prefix.
std::string SerialDevicePath(std::string_view name);

// The serial devices in the folder this process can open as terminals:
// ttyS*, ttyUSB* and ttyACM*, each family in the order of its numbers.
std::vector<std::string> ListSerialDevices(const std::filesystem::path& folder = "/dev");
