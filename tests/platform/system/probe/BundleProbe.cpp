// Prints the running program's bundle layout as one JSON object. With "--delete-self" it first removes its own
// executable file, so the layout is read while /proc/self/exe names a deleted file.
#include <cstdio>
#include <string_view>

#include <unistd.h>

#include "common/Json.h"
#include "platform/system/Bundle.h"

int main(int argc, char** argv)
{
    using cvii::platform::Bundle;
    if (argc > 1 && std::string_view(argv[1]) == "--delete-self") {
        const auto before = Bundle::current();
        if (!before || ::unlink(before->executablePath.c_str()) != 0) {
            return 2;
        }
    }
    const auto bundle = Bundle::current();
    if (!bundle) {
        return 1;
    }
    const cvii::Json layout = {
        {"executablePath", bundle->executablePath.string()},
        {"executableFolder", bundle->executableFolder.string()},
        {"executableDeleted", bundle->executableDeleted},
        {"inBundle", bundle->inBundle},
        {"bundlePath", bundle->bundlePath.string()},
        {"resourcePath", bundle->resourcePath.string()},
        {"infoPlistPath", bundle->infoPlistPath.string()},
    };
    const auto text = cvii::writeJson(layout, {.trailingNewline = true});
    if (!text) {
        return 1;
    }
    std::fputs(text->c_str(), stdout);
    return 0;
}
