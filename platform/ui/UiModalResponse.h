// The answers of modal sessions, alerts, panels and sheets.
#pragma once

#include <cstdint>

namespace cvii::platform {

// How a modal session, alert, panel or sheet ended.
using ModalResponse = std::int64_t;

inline constexpr ModalResponse kModalResponseOK = 1; // a panel was confirmed
inline constexpr ModalResponse kModalResponseCancel = 0; // a panel was cancelled
inline constexpr ModalResponse kModalResponseStop = -1000; // Application::stopModal(), Window::endSheet()
inline constexpr ModalResponse kModalResponseAbort = -1001; // Application::abortModal(), or nothing left to run
// An alert answers kAlertFirstButtonReturn for its first button, and one more for each later button.
inline constexpr ModalResponse kAlertFirstButtonReturn = 1000;
inline constexpr ModalResponse kAlertSecondButtonReturn = 1001;
inline constexpr ModalResponse kAlertThirdButtonReturn = 1002;

} // namespace cvii::platform
