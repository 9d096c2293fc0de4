// codesign: seals an application bundle and checks the seal.
//
//   codesign --verify [--deep] [--strict] [-v] PATH       exit 0 when PATH is intact and validly signed, else 1
//   codesign -d [--verbose=N] PATH                         describes the signature on standard error
//   codesign --sign KEYFILE|- --identifier ID [--team TEAMID] PATH
//                                                          seals PATH (a development tool for packaging and tests)
//
// The seal lives in PATH/Contents/_CodeSignature/ as two files.
//
// CodeResources, the manifest: one compact JSON object (keys sorted, one trailing line feed):
//   {"bundles":{"<rel>":{"manifest":"<sha256 hex>","signature":"<sha256 hex>"}, ...},
//    "executable":"Contents/MacOS/<name>",
//    "files":{"<rel>":{"mode":<permission bits, 07777 at most>,"sha256":"<hex>"}, ...},
//    "folders":{"<rel>":{"mode":<permission bits>}, ...},
//    "format":2,
//    "identifier":"<id>",
//    "links":{"<rel>":"<link target text>", ...},
//    "teamIdentifier":"<10 characters>"}            (absent in an ad-hoc seal)
// "<rel>" is a path relative to PATH with "/" separators. "files" lists every regular file below PATH except the
// two seal files themselves; "folders" every folder below PATH (empty ones too) except Contents/_CodeSignature and
// the nested bundles; "links" every symbolic link (none may be absolute or lead outside PATH); "bundles"
// every nested bundle (a folder below PATH holding its own Contents/_CodeSignature/CodeResources), whose insides
// its own seal covers: the outer manifest records the digests of the nested manifest and signature files.
//
// CodeSignature, the detached signature over the manifest's exact bytes: one compact JSON object, either
//   {"format":1,"kind":"ed25519","publicKey":"<64 hex>","signature":"<128 hex>"}     a key signature, or
//   {"format":1,"kind":"adhoc","sha256":"<hex of the manifest>"}                     an ad-hoc seal (no key).
//
// Verification (--verify; always deep and strict) refuses: a missing or unparsable manifest or signature; a key
// signature by any key other than the built-in one, or one that does not verify, or one whose team identifier is not
// the built-in team; an ad-hoc seal whose digest differs or that claims a team; a manifest of format 1 (which sealed
// no folders); any file added, removed or changed (content or mode); a folder added, removed or re-moded; a link
// added, removed or retargeted; a special file; a nested bundle that is missing, added, changed or itself fails; an
// executable that is not the one Info.plist names. The trusted key and team are build settings and nothing at run
// time can change them.
//
// -d checks the signature over the manifest (not the files) and prints, on standard error:
//   Executable=<PATH>/Contents/MacOS/<name>
//   Identifier=<id>
//   Authority=ed25519:<first 16 hex digits of the SHA-256 of the public key>   (key signature)
//   Signature=adhoc                                                              (ad-hoc seal)
//   TeamIdentifier=<team>   or   TeamIdentifier=not set
// Refusals: one line "<PATH>: <reason>" on standard error and exit status 1; a display that cannot be written whole
// is status 1 too.
#pragma once

#include <string>
#include <vector>

#include "common/Streams.h"

namespace cvii::codesign {

// Runs the signature tool with `arguments` (without the program name) and prints its outcome; returns the exit
// status.
int run(const std::vector<std::string>& arguments, Streams& streams);

} // namespace cvii::codesign
