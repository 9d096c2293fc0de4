// The seal of an application bundle: taking its inventory, sealing it and checking the seal. The format of the seal
// is described with the signature tool's command line (platform/tools/codesign/Codesign.h).
#pragma once

#include <filesystem>
#include <string>

#include "common/Result.h"
#include "platform/tools/codesign/Manifest.h"

namespace cvii::codesign {

// What is below `bundle` now, never through a link: every regular file (its digest and mode) but the two seal
// files, every folder (its mode) but the seal's own, every link (none may be absolute or lead outside), every nested
// bundle (the digests of its seal files).
// Errors, domain "codesign": a special file, a link leading outside, an unreadable item, too many or too deeply
// nested items, `bundle` not a folder.
Result<Inventory> inventoryOf(const std::filesystem::path& bundle);

// Which seals a verification accepts: any valid one (an ad-hoc seal too, which vouches only that nothing changed
// since sealing), or only a key signature by the built-in key and team, on the bundle and on every bundle nested in
// it (what may run).
enum class SealTrust {
    AnySeal,
    BuiltInKeyOnly
};

// Checks the seal of `bundle`, deep and strict: its signature, its team, every item it covers and every nested
// bundle. Errors, domain "codesign": the first reason the bundle is not intact and validly signed as `trust` asks.
Status verifyBundle(const std::filesystem::path& bundle, SealTrust trust = SealTrust::AnySeal);

// The lines that describe the seal of `bundle` (its signature over the manifest is checked, not the files).
// Errors, domain "codesign": no seal, or one that cannot be read or trusted.
Result<std::string> describeSeal(const std::filesystem::path& bundle);

struct SealRequest {
    std::string keyFile; // an Ed25519 private key in PEM, or "-" for an ad-hoc seal
    std::string identifier;
    std::string team; // empty: the built-in team for a key seal, none for an ad-hoc one
};

// Seals `bundle` as `request` says, replacing any seal it had. Errors, domain "codesign": why it cannot be sealed.
Status sealBundle(const std::filesystem::path& bundle, const SealRequest& request);

} // namespace cvii::codesign
