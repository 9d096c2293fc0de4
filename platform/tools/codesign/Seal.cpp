/*
 * Seals a bundle folder and verifies such seals. Both directions share one scan, which records
 * file digests, modes, link targets and the seals of nested bundles. Sealing chooses the signer,
 * scans, serializes the manifest, signs those exact bytes and writes both files, so the content
 * must be final and nested bundles sealed before the one around them. Verifying first
 * authenticates the stored manifest, then scans afresh, compares the two inventories and repeats
 * all this for each nested bundle. Describing a seal stops after the authentication and does not
 * look at the sealed files.
 */
#include "platform/tools/codesign/Seal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Digest.h"
#include "common/Files.h"
#include "common/Json.h"
#include "common/UniqueFd.h"
#include "cvii/BuildSettings.h"
#include "platform/tools/codesign/KeyPoint.h"
#include "platform/tools/codesign/Signature.h"
#include "platform/tools/support/BundleExecutable.h"

namespace cvii::codesign {

namespace {

namespace fs = std::filesystem;

// These paths are compared as text with the ones the scan builds, so they must keep the same form:
// relative to the bundle, with no leading or trailing slash.
constexpr std::string_view kSealFolder = "Contents/_CodeSignature";
constexpr std::string_view kManifestPath = "Contents/_CodeSignature/CodeResources";
constexpr std::string_view kSignaturePath = "Contents/_CodeSignature/CodeSignature";
constexpr std::size_t kMaxManifest = 64 * 1024 * 1024;
constexpr std::size_t kMaxSignature = 64 * 1024;
// Counts every entry below one bundle, not the entries of a single folder.
constexpr std::size_t kMaxItems = 200000;
// The bundle's root is depth 0. The scan does not descend into a nested bundle, so each bundle is
// measured from its own root.
constexpr int kMaxDepth = 64;
// The outermost bundle is level 0, so levels 0 to 8 are accepted, nine in all.
constexpr int kMaxNesting = 8;

std::string join(const std::string& folder, std::string_view name)
{
    // An empty folder stands for the bundle's root; without this case its entries would begin with
    // a slash, which the manifest reader refuses.
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Hashes the regular file `name` in `folder`, never through a link, and answers its digest and permission bits.
Result<FileRecord> hashFile(int folder, const std::string& name, const std::string& shown)
{
    // O_NONBLOCK matters if the name turns out to be a FIFO: opening one for reading would
    // otherwise wait for a writer. The type test below then refuses it.
    UniqueFd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    // The open descriptor is examined, not the name, so the type and mode belong to the very file
    // whose bytes are hashed, even if the name is replaced meanwhile.
    if (!fd.valid() || fstat(fd.get(), &info) != 0) {
        return failure("cannot read " + shown + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return failure("not a regular file: " + shown);
    }
    Sha256 hash;
    // Reading in 64 KiB blocks keeps memory use the same for files of any size.
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const ssize_t got = read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any byte arrived, so trying again loses
            // nothing.
            if (errno == EINTR) {
                continue;
            }
            return failure("cannot read " + shown + ": " + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    // The mask drops the file type and keeps the setuid, setgid and sticky bits with the
    // permissions: 0100755 becomes 0755.
    return FileRecord{hexText(hash.finish()), static_cast<std::uint32_t>(info.st_mode & 07777)};
}

Result<std::string> hashOf(int root, const std::string& relative)
{
    // The seal files sit two folders down. A link on the way is refused here by the file's own O_NOFOLLOW only for the
    // last step; the nested bundle's own verification refuses links that its seal does not list.
    const std::size_t slash = relative.rfind('/');
    // `relative` must contain a slash, as both seal paths do. The part before the last one is
    // opened as a folder and the part after it is hashed there.
    UniqueFd folder(openat(root, relative.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return failure("cannot read " + relative + ": " + std::strerror(errno));
    }
    Result<FileRecord> record = hashFile(folder.get(), relative.substr(slash + 1), relative);
    if (!record) {
        return std::move(record).error();
    }
    return record->sha256;
}

// A link target that resolves, as text, inside the bundle from the link's own folder.
bool linkStaysInside(const std::string& linkPath, const std::string& target)
{
    if (target.empty() || target.front() == '/') {
        return false;
    }
    // The link's own folder depth is where resolution starts. A link at "Contents/Frameworks/A"
    // starts at 2: the target "../../x" goes 1, 0, 1 and is accepted, while "../../../x" reaches
    // -1 and is refused.
    int depth = static_cast<int>(std::count(linkPath.begin(), linkPath.end(), '/'));
    std::size_t start = 0;
    while (start <= target.size()) {
        const std::size_t slash = std::min(target.find('/', start), target.size());
        const std::string_view piece = std::string_view(target).substr(start, slash - start);
        if (piece == "..") {
            // Tested at each step and not just at the end, so a target that climbs out of the
            // bundle and comes back in by name is refused too.
            if (--depth < 0) {
                return false;
            }
        } else if (!piece.empty() && piece != ".") {
            ++depth;
        }
        start = slash + 1;
    }
    return true;
}

bool isSealFile(const std::string& relative)
{
    // The seal cannot list itself, because the manifest would have to hold its own digest. Whole
    // paths are compared, so a file called CodeResources elsewhere in the bundle is still
    // recorded.
    return relative == kManifestPath || relative == kSignaturePath;
}

// Fills an inventory by a depth-first walk: scan lists a folder and passes each name to scanItem,
// which records it or calls scan again for a subfolder. One Scanner serves one bundle, since the
// item count runs on through the whole walk, and the inventory it refers to must outlive it.
class Scanner {
public:
    explicit Scanner(Inventory& inventory)
        : inventory_(inventory)
    {
    }

    // `folder` stays owned by the caller. `relative` is its path from the bundle's root, empty for
    // the root itself, and becomes the prefix of every recorded path.
    Status scan(int folder, const std::string& relative, int depth)
    {
        if (depth > kMaxDepth) {
            return failure("folders nested too deeply: " + relative);
        }
        // fdopendir takes over the descriptor it is given and closedir closes it, so the folder is
        // opened a second time; the caller's descriptor remains usable for the lookups in
        // scanItem.
        UniqueFd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        DIR* directory = listing.valid() ? fdopendir(listing.get()) : nullptr;
        if (directory == nullptr) {
            return failure("cannot list " + (relative.empty() ? std::string(".") : relative));
        }
        // Ownership is given up only once fdopendir has succeeded; before that, the failure path
        // still needs UniqueFd to close the descriptor.
        listing.release();
        std::vector<std::string> names;
        while (const dirent* item = readdir(directory)) {
            const std::string_view name = item->d_name;
            if (name != "." && name != "..") {
                names.emplace_back(name);
            }
            // Stops a huge folder from filling memory. The list then has one name more than the
            // limit, so the loop below is certain to report the error.
            if (names.size() > kMaxItems) {
                break;
            }
        }
        closedir(directory);
        // readdir promises no order; sorting makes the first error reported the same from run to
        // run.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (++items_ > kMaxItems) {
                return failure("the bundle holds too many items");
            }
            if (Status status = scanItem(folder, relative, name, depth); !status) {
                return status;
            }
        }
        return {};
    }

private:
    Status scanItem(int folder, const std::string& relative, const std::string& name, int depth)
    {
        const std::string path = join(relative, name);
        // The name itself is left out of the message, because printing it would emit the control
        // character. Parent folders have passed the same test on the way down.
        if (!isPrintableText(name)) {
            return failure("a name in the bundle holds a control character");
        }
        struct stat info{};
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return failure("cannot examine " + path + ": " + std::strerror(errno));
        }
        if (S_ISLNK(info.st_mode)) {
            std::string target(4096, '\0');
            const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
            // readlinkat cuts a long target short without an error, so a completely filled buffer
            // may hold only a part. The longest target accepted is therefore 4095 bytes.
            if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
                return failure("cannot read the link " + path);
            }
            target.resize(static_cast<std::size_t>(length));
            if (!linkStaysInside(path, target)) {
                return failure("a link leads outside the bundle: " + path);
            }
            inventory_.links[path] = target;
            return {};
        }
        if (S_ISREG(info.st_mode)) {
            if (isSealFile(path)) {
                return {};
            }
            Result<FileRecord> record = hashFile(folder, name, path);
            if (!record) {
                return std::move(record).error();
            }
            inventory_.files[path] = std::move(record).value();
            return {};
        }
        if (!S_ISDIR(info.st_mode)) {
            return failure("a special file is in the bundle: " + path);
        }
        // If the folder was swapped for a link or a file since it was examined, these flags make
        // the open fail.
        UniqueFd child(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) {
            return failure("cannot open " + path + ": " + std::strerror(errno));
        }
        struct stat sealed{};
        // The presence of a manifest is what marks a nested bundle. The outermost bundle is not
        // tested this way, since the walk starts with its contents.
        if (fstatat(child.get(), std::string(kManifestPath).c_str(), &sealed, AT_SYMLINK_NOFOLLOW) == 0) {
            // A nested bundle: its own seal covers its insides.
            Result<std::string> manifest = hashOf(child.get(), std::string(kManifestPath));
            if (!manifest) {
                return std::move(manifest).error();
            }
            // A manifest without its signature is an error; the folder is not scanned as an
            // ordinary one instead.
            Result<std::string> signature = hashOf(child.get(), std::string(kSignaturePath));
            if (!signature) {
                return failure("a nested bundle has no signature: " + path);
            }
            // Recording both digests ties the outer seal to this exact inner seal: sealing the
            // nested bundle again with changed content makes the outer one fail until it is
            // renewed.
            inventory_.bundles[path] = NestedRecord{*manifest, *signature};
            return {};
        }
        // Folders are sealed too, empty ones included, all but the one that holds the seal (made by sealing).
        if (path != kSealFolder) {
            inventory_.folders[path] = FolderRecord{static_cast<std::uint32_t>(info.st_mode & 07777)};
        }
        // The seal's folder is walked as well, although it has no record of its own, so an extra
        // file placed beside the two seal files shows up as added.
        return scan(child.get(), path, depth + 1);
    }

    Inventory& inventory_;
    std::size_t items_ = 0;
};

Result<PublicKey> trustedKey()
{
    const auto raw = fromHex(build::kSigningPublicKey);
    // The length is settled before the copy, because the key has room for just 32 bytes.
    if (!raw || raw->size() != 32) {
        return failure("no valid signing key is built in");
    }
    PublicKey key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    if (!isFullOrderPublicKey(key)) {
        return failure("the built-in signing key is no Ed25519 point of full order");
    }
    return key;
}

std::string authorityOf(const PublicKey& key)
{
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    // Sixteen hex digits are the first 8 bytes of the digest. This is a label for display;
    // readSeal decides trust on the whole key.
    return "ed25519:" + sha256Hex(bytes).substr(0, 16);
}

// The result of readSeal, handed out only after the signature or the ad-hoc digest has matched.
// The authority stays empty for an ad-hoc seal.
struct Seal {
    Manifest manifest;
    bool adhoc = false;
    std::string authority;
};

// Reads the seal and checks its signature over the manifest's bytes (not the files).
Result<Seal> readSeal(const fs::path& bundle)
{
    // The bytes are kept exactly as read, because the digest and the signature cover them and not
    // a rewritten form of the parsed model.
    Result<std::string> bytes = readRegularFile(bundle / kManifestPath, kMaxManifest, Links::Refuse);
    if (!bytes) {
        return failure(
            bytes.error().code == ENOENT ? "code object is not signed at all" : "the seal's manifest cannot be read");
    }
    Result<Manifest> manifest = parseManifest(*bytes);
    if (!manifest) {
        return std::move(manifest).error();
    }
    Result<std::string> signatureText = readRegularFile(bundle / kSignaturePath, kMaxSignature, Links::Refuse);
    if (!signatureText) {
        return failure("the seal's signature is missing");
    }
    Result<Json> signature = parseJsonObject(*signatureText);
    const auto kind = signature ? getString(*signature, "kind") : std::nullopt;
    // This number belongs to the signature file and is independent of the manifest's format, which
    // is 2.
    if (!signature || getInt64(*signature, "format") != 1 || !kind) {
        return failure("the seal's signature does not parse");
    }
    Seal seal;
    seal.manifest = std::move(manifest).value();
    if (*kind == "adhoc") {
        // This shows only that the two files belong together, as anyone can compute a digest;
        // whether that suffices is decided in verifyNested. An absent digest equals no text and
        // fails.
        if (getString(*signature, "sha256") != sha256Hex(*bytes)) {
            return failure("the ad-hoc seal does not match its manifest");
        }
        // The display would otherwise show a team that no key stands behind.
        if (seal.manifest.team) {
            return failure("an ad-hoc seal names a team");
        }
        seal.adhoc = true;
        return seal;
    }
    if (*kind != "ed25519") {
        return failure("the seal's signature kind is unknown");
    }
    Result<PublicKey> key = trustedKey();
    if (!key) {
        return std::move(key).error();
    }
    const auto publicKey = getString(*signature, "publicKey");
    const auto signatureHex = getString(*signature, "signature");
    const auto signatureBytes = signatureHex ? fromHex(*signatureHex) : std::nullopt;
    const std::string_view keyBytes(reinterpret_cast<const char*>(key->data()), key->size());
    // The key named in the file is only compared. Verification below uses the built-in key, and
    // this test gives a seal made with another key its own message.
    if (!publicKey || *publicKey != toHex(keyBytes)) {
        return failure("the seal is not signed by a trusted authority");
    }
    if (!signatureBytes || !verifySignature(*key, *bytes, *signatureBytes)) {
        return failure("the seal's signature is invalid");
    }
    seal.authority = authorityOf(*key);
    return seal;
}

// Answers the first difference as a message, or empty text when the inventories agree. Walking the
// sealed entries finds what is missing or changed; walking the found ones finds what was added, so
// both directions are needed.
std::string firstDifference(const Inventory& sealed, const Inventory& found)
{
    for (const auto& [path, record] : sealed.files) {
        const auto at = found.files.find(path);
        if (at == found.files.end()) {
            return "a sealed file is missing: " + path;
        }
        if (at->second.sha256 != record.sha256) {
            return "a file was modified: " + path;
        }
        if (at->second.mode != record.mode) {
            return "a file's mode was changed: " + path;
        }
    }
    for (const auto& [path, record] : found.files) {
        if (!sealed.files.contains(path)) {
            return "a file was added: " + path;
        }
    }
    for (const auto& [path, record] : sealed.folders) {
        const auto at = found.folders.find(path);
        if (at == found.folders.end()) {
            return "a sealed folder is missing: " + path;
        }
        if (at->second.mode != record.mode) {
            return "a folder's mode was changed: " + path;
        }
    }
    for (const auto& [path, record] : found.folders) {
        if (!sealed.folders.contains(path)) {
            return "a folder was added: " + path;
        }
    }
    // The loop over the found links reports an added or changed one. If it finds neither, the maps
    // can differ only by a sealed link that is gone from the disk, hence the message after it.
    if (sealed.links != found.links) {
        for (const auto& [path, target] : found.links) {
            const auto at = sealed.links.find(path);
            if (at == sealed.links.end()) {
                return "a link was added: " + path;
            }
            if (at->second != target) {
                return "a link was changed: " + path;
            }
        }
        return "a sealed link is missing";
    }
    for (const auto& [path, record] : sealed.bundles) {
        const auto at = found.bundles.find(path);
        if (at == found.bundles.end()) {
            return "a nested bundle is missing: " + path;
        }
        if (!(at->second == record)) {
            return "a nested bundle's seal was changed: " + path;
        }
    }
    for (const auto& [path, record] : found.bundles) {
        if (!sealed.bundles.contains(path)) {
            return "a nested bundle was added: " + path;
        }
    }
    return {};
}

Result<std::string> executableRelative(const fs::path& bundle)
{
    Result<std::string> name = tools::bundleExecutableName(bundle);
    if (!name) {
        return failure(name.error().message);
    }
    return "Contents/MacOS/" + *name;
}

// Checks one bundle completely before those nested in it, with the same trust demanded at every
// level.
Status verifyNested(const fs::path& bundle, SealTrust trust, int nesting)
{
    if (nesting > kMaxNesting) {
        return failure("bundles nested too deeply");
    }
    Result<Seal> seal = readSeal(bundle);
    if (!seal) {
        return std::move(seal).error();
    }
    if (seal->adhoc && trust == SealTrust::BuiltInKeyOnly) {
        return failure("an ad-hoc seal is no key signature: nobody vouches for the code");
    }
    // A manifest without a team compares unequal and is refused too. This holds for each
    // key-signed seal, even where ad-hoc seals are accepted.
    if (!seal->adhoc && seal->manifest.team != std::string(build::kTeamIdentifier)) {
        return failure("the seal's team identifier is not the trusted team");
    }
    Result<Inventory> found = inventoryOf(bundle);
    if (!found) {
        return std::move(found).error();
    }
    if (const std::string difference = firstDifference(seal->manifest.inventory, *found); !difference.empty()) {
        return failure(difference);
    }
    Result<std::string> executable = executableRelative(bundle);
    if (!executable) {
        return std::move(executable).error();
    }
    // Both conditions are needed: the name must be the one that was sealed, and the path must be a
    // regular file. A link there would be listed among the links, not the files.
    if (*executable != seal->manifest.executable || !found->files.contains(*executable)) {
        return failure("the main executable is not the sealed one");
    }
    // So far only the digests of the nested seals have been compared. Their signatures and files
    // are checked here, and each level puts its path before the message.
    for (const auto& [path, record] : found->bundles) {
        if (Status nested = verifyNested(bundle / path, trust, nesting + 1); !nested) {
            return failure("nested bundle " + path + ": " + nested.error().message);
        }
    }
    return {};
}

} // namespace

Result<Inventory> inventoryOf(const fs::path& bundle)
{
    UniqueFd root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) {
        // These two errors mean that the path is no folder or is itself a link; other errors keep
        // the system's text.
        return failure(errno == ENOTDIR || errno == ELOOP ? "not a bundle folder" : std::strerror(errno));
    }
    Inventory inventory;
    Scanner scanner(inventory);
    if (Status status = scanner.scan(root.get(), "", 0); !status) {
        return std::move(status).error();
    }
    return inventory;
}

Status verifyBundle(const fs::path& bundle, SealTrust trust)
{
    return verifyNested(bundle, trust, 0);
}

Result<std::string> describeSeal(const fs::path& bundle)
{
    Result<Seal> seal = readSeal(bundle);
    if (!seal) {
        return std::move(seal).error();
    }
    // Each value comes from the authenticated manifest, whose texts hold no line breaks, so every
    // field stays on its own line.
    std::string text = "Executable=" + (bundle / seal->manifest.executable).string() + "\n";
    text += "Identifier=" + seal->manifest.identifier + "\n";
    text += seal->adhoc ? "Signature=adhoc\n" : "Authority=" + seal->authority + "\n";
    text += "TeamIdentifier=" + seal->manifest.team.value_or("not set") + "\n";
    return text;
}

namespace {

// Who seals: a signing key and its team, or nobody (an ad-hoc seal, without a team).
struct Sealer {
    std::optional<SigningKey> key;
    std::string team;
};

Result<Sealer> sealerFor(const SealRequest& request)
{
    Sealer sealer{std::nullopt, request.team};
    if (request.keyFile == "-") {
        // readSeal refuses an ad-hoc seal that names a team, so such a request is stopped before
        // anything is written.
        if (!sealer.team.empty()) {
            return failure("an ad-hoc seal carries no team identifier");
        }
        return sealer;
    }
    Result<SigningKey> loaded = SigningKey::load(request.keyFile);
    if (!loaded) {
        return failure(loaded.error().message);
    }
    sealer.key.emplace(std::move(loaded).value());
    // The built-in team is only the default. A request may name another, but verifyNested accepts
    // the built-in one alone. The test below covers both sources.
    if (sealer.team.empty()) {
        sealer.team = build::kTeamIdentifier;
    }
    if (!isTeamIdentifier(sealer.team)) {
        return failure("a team identifier is ten upper-case letters or digits");
    }
    return sealer;
}

// The manifest of the bundle as it is now, under `identifier` and `team` (none when empty).
Result<Manifest> manifestOf(const fs::path& bundle, const std::string& identifier, const std::string& team)
{
    Result<Inventory> inventory = inventoryOf(bundle);
    if (!inventory) {
        return std::move(inventory).error();
    }
    Result<std::string> executable = executableRelative(bundle);
    if (!executable) {
        return std::move(executable).error();
    }
    // Only regular files are in this table, so a main executable that is a link is refused as
    // well. Verification makes the same demand.
    if (!inventory->files.contains(*executable)) {
        return failure("the main executable is missing: " + *executable);
    }
    Manifest manifest;
    manifest.identifier = identifier;
    if (!team.empty()) {
        manifest.team = team;
    }
    manifest.executable = *executable;
    manifest.inventory = std::move(inventory).value();
    return manifest;
}

// The signature file's bytes for `manifestBytes`: an Ed25519 signature with its public key, or for an ad-hoc seal
// the manifest's digest.
Result<std::string> signatureOf(const std::optional<SigningKey>& key, const std::string& manifestBytes)
{
    Json signature = Json::object();
    signature["format"] = 1;
    // The absence of a key alone selects the ad-hoc form.
    if (key) {
        Result<std::string> signed_ = key->sign(manifestBytes);
        if (!signed_) {
            return failure(signed_.error().message);
        }
        const auto& publicKey = key->publicKey();
        signature["kind"] = "ed25519";
        // Written with the same toHex that readSeal uses to compare it with the built-in key.
        signature["publicKey"] =
            toHex(std::string_view(reinterpret_cast<const char*>(publicKey.data()), publicKey.size()));
        signature["signature"] = toHex(*signed_);
    } else {
        signature["kind"] = "adhoc";
        signature["sha256"] = sha256Hex(manifestBytes);
    }
    Result<std::string> signatureBytes = writeJson(signature, {.trailingNewline = true});
    if (!signatureBytes) {
        return failure("the signature cannot be written");
    }
    return signatureBytes;
}

Status writeSeal(const fs::path& bundle, const std::string& manifestBytes, const std::string& signatureBytes)
{
    std::error_code error;
    // An existing folder is no error, so a bundle can be sealed again. The inventory has been
    // taken by now, but the scan leaves this folder out, so creating it does not make the manifest
    // outdated.
    fs::create_directory(bundle / kSealFolder, error);
    if (error) {
        return failure("cannot make " + std::string(kSealFolder) + ": " + error.message());
    }
    // The manifest first: a seal whose signature is stale fails verification rather than passing.
    if (Status written = writeFileAtomically(bundle / kManifestPath, manifestBytes, 0644); !written) {
        return failure("cannot write the manifest: " + written.error().message);
    }
    // If a first sealing stops before this step, no signature exists and readSeal refuses the
    // bundle.
    if (Status written = writeFileAtomically(bundle / kSignaturePath, signatureBytes, 0644); !written) {
        return failure("cannot write the signature: " + written.error().message);
    }
    return {};
}

} // namespace

Status sealBundle(const fs::path& bundle, const SealRequest& request)
{
    // Everything that can be refused is settled in memory before writeSeal runs, so a bad key,
    // identifier or tree leaves the bundle as it was.
    Result<Sealer> sealer = sealerFor(request);
    if (!sealer) {
        return std::move(sealer).error();
    }
    // The manifest reader refuses an empty or unprintable identifier, so sealing with one would
    // produce a seal that cannot be read back.
    if (request.identifier.empty() || request.identifier.size() > 255 || !isPrintableText(request.identifier)) {
        return failure("an identifier is required");
    }
    Result<Manifest> manifest = manifestOf(bundle, request.identifier, sealer->team);
    if (!manifest) {
        return std::move(manifest).error();
    }
    Result<std::string> manifestBytes = writeManifest(*manifest);
    if (!manifestBytes) {
        return failure(manifestBytes.error().message);
    }
    Result<std::string> signatureBytes = signatureOf(sealer->key, *manifestBytes);
    if (!signatureBytes) {
        return std::move(signatureBytes).error();
    }
    // The string that was signed is the one written; serializing the manifest again here would
    // rest on getting identical bytes twice.
    return writeSeal(bundle, *manifestBytes, *signatureBytes);
}

} // namespace cvii::codesign
