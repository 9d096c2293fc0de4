// spctl: the assessment the updater asks for before it runs code it has unpacked.
//
//   spctl --assess --type execute [-v] PATH      exit 0 when PATH may run, else 1
//
// PATH may run only when it is a bundle sealed with a key signature by the built-in key and team (the signature
// tool's trust, a build setting) and its seal verifies deep and strict; an ad-hoc seal never passes. Refusals and
// usage errors: one line on standard error ("<PATH>: rejected (<reason>)" or the usage) and exit status 1.
#pragma once

#include <string>
#include <vector>

#include "common/Streams.h"

namespace cvii::spctl {

// Runs the assessment with `arguments` (without the program name) and prints its outcome; returns the exit status.
int run(const std::vector<std::string>& arguments, Streams& streams);

} // namespace cvii::spctl
