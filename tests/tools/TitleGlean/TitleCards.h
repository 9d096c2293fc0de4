// The two frames the reading tests render: a film's title card and a chapter page in a smaller face, with their
// lines as they are meant to be read.
#pragma once

#include <string>
#include <vector>

#include "tests/support/text/RenderedFrame.h"

namespace cvii::title_glean::test_cards {

inline const test::FrameText kTitleCard{{"THE LAST HARBOR", "A Film by Mara Quist"}};
inline const test::FrameText kChapterPage{{"Chapter Seven: Northbound", "1987"}, 1280, 720, 44, false};
inline const std::vector<std::string> kTitleCardLines = {"THE LAST HARBOR", "A Film by Mara Quist"};
inline const std::vector<std::string> kChapterPageLines = {"Chapter Seven: Northbound", "1987"};

} // namespace cvii::title_glean::test_cards
