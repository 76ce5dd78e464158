#pragma once
// logind's names on the system bus: its sleep signal and its inhibitor.
namespace dorovuzeze {

inline constexpr const char* logindService = "org.freedesktop.login1";
inline constexpr const char* logindPath = "/org/freedesktop/login1";
inline constexpr const char* logindManager = "org.freedesktop.login1.Manager";

}  // namespace dorovuzeze
