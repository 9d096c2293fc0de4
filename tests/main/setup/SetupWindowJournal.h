// What the journal holds after a start whose first-launch setup failed behind its window.
#pragma once

#include <string>
#include <string_view>

namespace cvii::test {

// The dark appearance, the setup window shown, the application activated, the window hidden again, and then the
// modal alert that the setup could not finish, with `informative` as its text and Quit as its one button, answered.
inline std::string failedSetupJournal(std::string_view informative)
{
    return std::string(
               R"({"event":"application","action":"appearance","appearance":"dark"})"
               "\n"
               R"({"event":"window","action":"shown","title":"Setting up Corvane II","frame":[720,433,480,188]})"
               "\n"
               R"({"event":"application","action":"activated"})"
               "\n"
               R"({"event":"window","action":"hidden","title":"Setting up Corvane II","frame":[720,433,480,188]})"
               "\n"
               R"({"event":"alert","message":"Corvane II couldn’t finish setup","informative":")") +
        std::string(informative) + R"(","buttons":["Quit"],"presentation":"modal","answer":"Quit"})" + "\n";
}

} // namespace cvii::test
