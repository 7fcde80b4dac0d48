#pragma once

// The texts of the SMTP settings view, its pages and the POP3 account views.

namespace SmtpText {
inline constexpr int BadMailAddress = 61465; // "Mail format is not available."
inline constexpr int BadHostName = 61468;    // "The hostname format is not available."
inline constexpr int BadName = 61469;        // "The name format is not valid."
inline constexpr int BadDomain = 61480;      // "Domain format is not valid."
inline constexpr int BadFormat = 62898;      // "The format is not avaliable."
inline constexpr int BadPort = 61565;        // "Port must ranging between 1 and  65535!"
inline constexpr int SeparatorInField = 91100;
} // namespace SmtpText

void RegisterSmtpStrings();
