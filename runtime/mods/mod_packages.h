// Mod packages: the in-memory form of one package version (a folder holding
// manifest.toml), the manifest reader that builds it, the catalogue of
// every version that ships with the title (mods/bundled) or that the player
// installed (mods/installed) from ZIP archives and may remove again, the
// player's selection records and the rules that judge a selection against
// a package (option values, conditions, constraints, version requirements).
//
// Every record here is a plain value: copied, moved and destroyed member by
// member, owning all its texts and lists, never pointing at another package.
// The manager is used by one thread at a time (the main thread or the
// launcher's commit job); changes are made on a copy that replaces the
// original when they succeed, so nothing here locks.
//
// Operations report failure as false plus one line of text through an
// optional std::string*; inside, every failure is raised as an exception and
// turned into that line at the operation's boundary, so none escapes.
//
// Option values are carried as text everywhere: "true" or "false", a
// choice's value, or the canonical decimal text of an integer
// (parse_canonical_int64).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace TolvaneV4 {

// ---- Package header ---------------------------------------------------------

// Release channel of a package version or of one feature.
enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };

// Where a catalogue entry comes from; the reader never sets it.
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };

struct ModAuthorLink {
  std::string name;
  std::string url;  // http:// or https://
};

// A title the package applies to. The hashes are kept as written (empty when
// not given); resolution matches "*" and empty hashes against everything.
struct ModTarget {
  std::string game_id;
  std::string exe_sha256;
  std::string disc_sha256;
};

// A package-level dependency: another package at a version requirement.
struct ModRequirement {
  std::string id;
  std::string version = "*";
};

// ---- Features and options -----------------------------------------------------

struct ModFeature {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string group = "General";
  ModChannel channel = ModChannel::stable;
  bool default_enabled = false;
  bool hidden = false;
  bool legacy = false;     // only the implicit feature of a package without [[feature]]
  bool quick = false;
  bool host_only = false;  // set by the manifest's closing check
  bool vsync_off = false;
};

enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };

struct ModChoice {
  std::string value;  // stored in selections
  std::string label;  // shown to the player
};

struct ModOption {
  std::string feature;  // owning feature; "legacy" in a package without [[feature]]
  std::string id;
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = ModOptionType::boolean;
  std::string default_value;  // in value text form
  int64_t min = 0;            // integer options only
  int64_t max = 0;
  int64_t step = 1;           // at least 1
  std::vector<ModChoice> choices;
  std::string disabled_by;    // a boolean option of the same feature, or empty
};

// ---- Resources ----------------------------------------------------------------

struct ModResource {
  std::string feature;
  std::map<std::string, std::string> when;  // option id -> required value
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  std::string texture_game_id;
  std::string format = "file";
  bool required = false;
  int64_t size = 0;    // verified media only
  std::string sha256;  // verified media only, lowercase hex
  std::string shared_source;
  bool input_only = false;
  bool hidden = false;
  std::string default_path;  // the manifest's `default` key (a C++ keyword)
};

// ---- Constraints and requirements -------------------------------------------

enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModConstraintDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = ModConstraintKind::ordered_integer;
  ModConstraintDirection direction = ModConstraintDirection::nondecreasing;
  std::vector<std::string> options;  // ordered_integer
  std::string requires_feature;      // requires_feature
  std::string requires_option;
  std::string requires_value;
};

// While `feature` is on, `requires_feature` of another package must be on.
struct ModFeatureRequirement {
  std::string feature;
  std::string package;
  std::string version = "*";
  std::string requires_feature;
  std::map<std::string, std::string> conditions;
};

// ---- Patches --------------------------------------------------------------------

enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

// One sparse field: literal bytes, or an integer option encoded in place.
struct ModPatchField {
  int64_t offset = 0;
  std::vector<uint8_t> replace;
  std::string option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t addend = 0;
};

// A guarded byte write: dense (`replace`), one encoded option
// (`replace_from_option`) or sparse (`fields`).
struct ModPatch {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::main_exe;
  int64_t offset = 0;
  std::vector<uint8_t> expected;
  std::vector<uint8_t> replace;
  std::string replace_from_option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  int64_t replace_from_offset = 0;
  int64_t addend = 0;
  bool omit_when_default = false;
  std::string when_option;
  std::string when_value;
  std::map<std::string, std::string> conditions;
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
  int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  int64_t order = 0;
};

// ---- Disc overlays ---------------------------------------------------------------

struct ModOverlay {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::disc_raw;
  int64_t offset = 0;
  std::filesystem::path file;  // the version folder joined with the manifest's name
  std::string resource;
  int64_t resource_offset = 0;
  std::string sha256;
  std::string expected_sha256;
  int64_t size = 0;
  std::map<std::string, std::string> conditions;
  bool has_when_feature = false;
  std::string when_feature_package;
  std::string when_feature_feature;
  bool when_feature_enabled = false;
  int64_t order = 0;
};

// ---- Plugins and derived discs ---------------------------------------------------

struct ModPlugin {
  std::string feature;
  std::string id;  // a native plugin compiled into the program
  std::map<std::string, std::string> conditions;
  int64_t order = 0;
  bool local_view = false;  // netplay classes: at most one is set
  bool input = false;
  bool host_output = false;
  bool host_only = false;
};

struct ModDerivedDisc {
  std::string kind = "vcdiff";
  std::filesystem::path patch;
  std::string patch_sha256;
  int64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;
  std::string when_value;
  std::map<std::string, std::string> conditions;
};

// ---- The package ---------------------------------------------------------------

struct ModPackage {
  int32_t format_version = 0;  // 1 to 11 once read
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::vector<ModAuthorLink> author_links;
  std::string description;
  std::string license;
  std::string source_name;
  std::string source_url;
  std::string resolver = "declarative";
  std::string prepare;
  std::string save_compatibility = "shared";
  ModChannel channel = ModChannel::stable;
  ModPackageOrigin origin = ModPackageOrigin::installed;  // set by the catalogue
  bool overrides_bundled = false;                          // set by the catalogue
  std::filesystem::path folder;                            // holds manifest.toml
  std::vector<ModTarget> targets;
  std::vector<ModRequirement> dependencies;
  std::vector<std::string> conflicts;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModFeatureRequirement> requirements;
  std::vector<ModPatch> patches;
  std::vector<ModOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;
};

// ---- Selections ----------------------------------------------------------------

struct ModFeatureSelection {
  bool enabled = false;
  bool explicit_choice = false;  // the `explicit` field (a C++ keyword): `enabled` is a choice
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> resources;
};

// The player's choice for one package id; a package without an entry acts
// as a default-constructed selection.
struct ModSelection {
  bool enabled = false;
  std::string version;  // empty: the highest installed version
  std::map<std::string, std::string> values;  // options of the legacy feature
  std::map<std::string, ModFeatureSelection> features;
};

// ---- Rules shared by the whole subsystem ----------------------------------------

// 1 to 96 bytes of a-z, 0-9, "-", "." and "_", not starting or ending with ".".
bool valid_id(const std::string& text);

// "experimental" for 1, "developer" for 2, "stable" for anything else.
const char* mod_channel_name(ModChannel channel);
// Exact, case-sensitive match of the three names; false leaves channel as it was.
bool mod_channel_from_name(const std::string& text, ModChannel& channel);

// True only for "0" or an optional "-" then a non-zero digit and more
// digits, within the signed 64-bit range; the value then goes to out.
bool parse_canonical_int64(const std::string& text, int64_t& out);
// Whether text is an allowed value of the option (type, choices, bounds, grid).
bool valid_option_value(const ModOption& option, const std::string& text);

// First match in declaration order, or null.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id);
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id);
const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id);

// A name inside a package folder or archive (a resource `default`, an
// archive member, an overlay or patch file): 1 to 512 bytes, relative, with
// no empty, "." or ".." component once normalised. "\" separates like "/"
// and ":" is refused anywhere, on every platform, so that a package judged
// safe here is safe on Windows too (drive-relative "C:x", "..\" climbs,
// "name:stream" alternate streams). A NUL, where the system would end the
// name, is refused too.
bool safe_archive_name(const std::string& name);
// Exactly 64 characters of 0-9 and a-f (the one text form of a SHA-256).
bool valid_sha256_hex(const std::string& text);

// A semantic version: three dot-separated decimal numbers with an optional
// "-" pre-release part. Parsing never fails: a bad text gives valid false.
struct ModSemver {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  std::string prerelease;
  bool valid = false;
};
ModSemver parse_semver(const std::string& text);
// Negative, zero or positive; texts that are not both semantic versions are
// compared byte-wise as plain text.
int compare_semver(const std::string& a, const std::string& b);
// Whether version meets one requirement text: empty or "*", one of the
// comparators ">=", "<=", ">", "<" and "^" followed by a version, or else the
// exact text. Nothing is trimmed: in ">= 1.0.0" the operand " 1.0.0" is no
// version, so the comparison falls back to plain text.
bool version_satisfies(const std::string& version, const std::string& requirement);

// ---- Patch values, orders and payload files ----------------------------------------

// Hex text: white space and "_" are dropped anywhere, then pairs of 0-9,
// a-f, A-F, high nibble first. No "0x" prefix; an odd count fails. Empty
// text gives no bytes and succeeds (callers refuse emptiness themselves).
bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& bytes);
// The manifest words "u8", "u16le", "u32le", "mips_lui_ori_u32" and "eq",
// "ne", "lt", "le", "gt", "ge"; false (out unchanged) for any other word.
bool parse_value_encoding(const std::string& name, ModValueEncoding& encoding);
bool parse_integer_predicate_op(const std::string& name, ModIntegerPredicateOp& op);
// Bytes an encoded value occupies (8 for the LUI/ORI pair, whose value
// lands in bytes 0-1 and 4-5) and the largest value it can hold.
int64_t mod_value_encoding_width(ModValueEncoding encoding);
int64_t mod_value_encoding_max(ModValueEncoding encoding);
// Every value of the integer option plus addend is encodable: the sums
// stay in the signed 64-bit range, min + addend is not negative and
// max + addend is at most the encoding's largest value.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);
// Whether the two little-endian words at bytes[0..7] are a LUI into a
// register other than $zero followed by an ORI of that register into itself.
bool mod_linked_lui_ori(const uint8_t* bytes);

// The order in which a package's patches, overlays and plugins apply: a
// stable sort on `order`, ascending, so equal orders (and a manifest without
// order keys, whose defaults are the positions) keep manifest order. Takes
// records or pointers to them.
template <typename T>
void sort_in_application_order(std::vector<T>& entries) {
  const auto key = [](const T& e) -> int64_t {
    if constexpr (std::is_pointer_v<T>) return e->order;
    else return e.order;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
}

// The lowercase hex SHA-256 of a byte string (64 digits).
std::string fingerprint_text(const std::string& text);

// The bounded whole-file reader: at most kModMaxFileBytes (256 MiB). Fails
// with "cannot open <path>", "archive is too large" (also when the size
// cannot be told) or "cannot read <path>".
constexpr int64_t kModMaxFileBytes = 268435456;
bool read_file(const std::filesystem::path& path, std::string& bytes, std::string* error);
// The same reader when only the digest is wanted: the file is read once in
// pieces and hashed as it goes, never held whole. sha256 gets
// fingerprint_text's form of the bytes read, size their count.
bool read_file_sha256(const std::filesystem::path& path, std::string& sha256, int64_t& size, std::string* error);

// A package-relative name (one that passed safe_archive_name) joined to the
// package folder, "\" read as a separator on every platform as it is on
// Windows, so a package names the same file on both.
std::filesystem::path mod_package_file(const std::filesystem::path& folder, const std::string& name);
// Whether path, with every link followed, names something inside folder
// (also resolved): the two canonical forms must exist and the path's,
// taken relative to the folder's, must not climb out or be the folder.
bool mod_path_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& path);

// Removes the developer-channel features and everything they own. False when
// no feature is left (the version then stays out of the catalogue).
bool strip_developer_features(ModPackage& package);

// ---- A selection judged against a package ------------------------------------------
//
// Pure functions of their arguments: none changes the selection, none
// raises; a message is written only where the caller gave a place for it.

// The legacy feature follows the package switch; any other feature its
// explicit choice, else its default_enabled.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);

// The stored value of the option (package-level values for the legacy
// feature, the feature's own values otherwise), else its declared default,
// else empty. A stored value is used as it is, not checked again.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);

// Every option id -> value of conditions has exactly that effective value in
// feature_id; an empty map always matches.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const std::map<std::string, std::string>& conditions);

// The current value text of an option of the constraint's feature.
using ModOptionValueFn = std::function<std::string(const std::string& option_id)>;

// An ordered_integer constraint over the values value_of gives (declared
// defaults when the manifest is read, a selection's values afterwards).
// Another kind is never satisfied here.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModOptionValueFn& value_of,
                          std::string* message = nullptr);
// One constraint on a selection; constraints of a feature that is off hold.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message = nullptr);
// Every constraint in declaration order; the first that fails gives its
// feature and message and the result false.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message);
// At least one feature of the package is on by is_feature_enabled.
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);

// ---- Keeping a selection consistent inside one package ----------------------------

// Switches on, explicitly, every feature that feature_id requires through
// the package's requires_feature constraints (setting a required option
// value where one is named), and theirs in turn; visiting ends cycles. False
// with "<feature id>: has an invalid feature requirement" when a target is
// undeclared or the legacy feature; the selection may then be half changed.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* message);
// Switches off, explicitly, every enabled feature whose requires_feature
// constraint no longer holds, walk after walk until none changes.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

// ---- The resolved plan ------------------------------------------------------------

// What resolution (ModPackageManager::resolve) makes of the selections for
// one title image. ok exactly when errors is empty; a plan that is not ok
// keeps only its diagnostics, implicit features and errors. Writes,
// overlays and plugins apply in vector order; a write's guard (expected)
// is compared before it is written.
struct ModResolution {
  struct Write {
    struct Field {
      uint64_t offset = 0;  // from address, inside expected
      std::vector<uint8_t> bytes;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> data;  // dense writes; empty for a sparse one
    std::vector<Field> fields;  // sparse writes
    std::string package;
    std::string feature;
  };
  struct Overlay {
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::vector<uint8_t> payload;
    std::string sha256;
    std::string expected_sha256;
    std::string package;
    std::string feature;
  };
  struct Plugin {
    std::string id;
    std::string package;
    std::string feature;
    bool local_view = false;
    bool input = false;
    bool host_output = false;
    bool host_only = false;
  };
  struct Resource {
    std::string package;
    std::string feature;
    std::string id;
    std::filesystem::path path;
    std::string format;
    std::string sha256;
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // verified media, shared
    std::string texture_game_id;                        // a texture pack's title, or ""
  };
  struct DerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string package;
  };
  // A note for the player; an unmet requirement fills message, package and
  // feature (the requiring side) and other_package and other_feature (the
  // required one).
  struct Diagnostic {
    std::string message;
    std::string site;
    std::string package;
    std::string feature;
    std::string other_package;
    std::string other_feature;
  };
  // A feature switched on only because another one requires it.
  struct ImplicitFeature {
    std::string package;
    std::string feature;
    std::string required_by_package;
    std::string required_by_feature;
  };

  bool ok = false;
  std::string fingerprint;
  std::vector<const ModPackage*> packages;  // into the resolving manager's catalogue
  std::vector<Write> writes;
  std::vector<Overlay> overlays;
  std::vector<DerivedDisc> derived_discs;
  std::vector<Plugin> plugins;
  std::vector<Resource> resources;
  std::vector<Diagnostic> diagnostics;
  std::vector<ImplicitFeature> implicit_features;
  std::map<std::string, ModSelection> selections;
  std::vector<std::string> errors;
};

// ---- The catalogue ---------------------------------------------------------------

class ModPackageManager {
 public:
  ModPackageManager() = default;
  explicit ModPackageManager(std::filesystem::path root);

  // Moves the new root in and forgets the catalogue, selections, source
  // bindings and generated defaults; messages, quick_mods and skipped_ids stay.
  void set_root(std::filesystem::path root);
  std::filesystem::path installed_root() const;

  // Clears the catalogue and the messages, migrates the older packages/
  // layout, then scans bundled/ and (only if that succeeded) installed/.
  // False only when a root cannot be listed ("cannot scan packages: ...").
  bool scan(std::string* error);

  // Reads one manifest.toml into package (reset first). False with the one
  // line "<path>: <message>" on the first problem.
  static bool read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error);

  // ---- Selections: queries (they never create an entry) ----

  // The version a selection picks: its `version` exactly when that is
  // installed (else none), or with no version the highest installed one by
  // semantic-version order (of equal ones the byte-wise smallest text).
  const ModPackage* find_selected(const std::string& package_id, const ModSelection& selection) const;
  // The same for the stored selection, or a default one.
  const ModPackage* selected_package(const std::string& package_id) const;
  const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
  bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
  // The explicit quick_mods entry (kept while the package is not installed),
  // else the feature's own quick flag, else false.
  bool quick_visible(const std::string& package_id, const std::string& feature_id) const;
  // Empty without a selected version.
  std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                   const std::string& option_id) const;
  // The same, with the selection taken from the plan's effective selections
  // (a default one when the plan holds none for the id); the package is
  // still the manager's selected version.
  std::string feature_option_value(const ModResolution& resolution, const std::string& package_id,
                                   const std::string& feature_id, const std::string& option_id) const;
  // Ids of selections whose package has no installed version, ascending.
  std::vector<std::string> dormant_selections() const;

  // ---- Resolution ----

  // The plan of the catalogue and the effective selections for one title
  // image: game_id is matched against the packages' targets, the two
  // hashes (lowercase hex, empty when unknown) too, and disc_sha256 opens
  // the canonical text. preview leaves out what depends on prepared media
  // (the launcher's view after each change). Never throws for bad
  // content: every problem is a line of the plan's errors. The plan points
  // into this manager's catalogue, which must outlive it unchanged.
  ModResolution resolve(const std::string& game_id, const std::string& exe_sha256, const std::string& disc_sha256,
                        bool preview) const;

  // ---- Selections: setters ----
  //
  // False with the refusal's message, leaving the stored selection as it
  // was. The two feature setters edit a copy, keep it consistent
  // (requirements applied or broken ones cascaded), check every constraint
  // of the package on it and only then replace the stored selection; they
  // leave a default entry for the package id even when they refuse. Only
  // set_quick_visible saves the selection file itself.
  bool set_enabled(const std::string& package_id, bool enabled, std::string* error);
  bool select_version(const std::string& package_id, const std::string& version, std::string* error);
  bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                  std::string* error);
  bool set_feature_option(const std::string& package_id, const std::string& feature_id, const std::string& option_id,
                          const std::string& value, std::string* error);
  bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                           std::string* error);
  bool set_quick_visible(const std::string& package_id, const std::string& feature_id, bool visible,
                         std::string* error);

  // ---- Effective selections ----

  // The stored selections with every feature that an enabled feature's
  // [[requirement]] names switched on, to a fixed point. Each switched-on
  // feature goes to implicit; each unmet requirement once to diagnostics,
  // with its key "requirement:<package>/<feature>" (the requiring side) in
  // notes. Every output may be null.
  std::map<std::string, ModSelection> effective_selections(std::vector<ModResolution::ImplicitFeature>* implicit,
                                                           std::vector<ModResolution::Diagnostic>* diagnostics,
                                                           std::vector<std::string>* notes) const;
  // On only through a requirement: off in the stored selection, listed as
  // implicit by effective_selections.
  bool feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const;

  // ---- Resource paths ----
  //
  // Which file or folder stands for a feature's resource: the player's
  // choice, else the package's shipped default, else a default generated at
  // start-up. A resource with a shared source is answered by that source's
  // one path instead. Queries never fail: the empty path means none. The
  // setters leave every state as it was when they refuse, and none saves
  // state.toml (the caller does, when the change is to persist).

  std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                              const std::string& resource_id) const;
  // The default set by set_generated_feature_resource_default, or empty.
  std::filesystem::path generated_resource_default(const std::string& package_id, const std::string& feature_id,
                                                   const std::string& resource_id) const;
  // Stores root / relative_path, made absolute, as the generated default of
  // a declared resource without a shared source. relative_path must be plain
  // names below the mods root ("texture-packs/abc").
  bool set_generated_feature_resource_default(const std::string& package_id, const std::string& feature_id,
                                              const std::string& resource_id,
                                              const std::filesystem::path& relative_path, std::string* error);
  // The player's choice: an existing file, or folder for a "directory" or
  // "folder" resource, kept as given (not made canonical). A resource with a
  // shared source stores it as that source's path.
  bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                 const std::string& resource_id, const std::filesystem::path& path,
                                 std::string* error);
  // The resource's when-conditions hold on the stored selection (the
  // feature's own switch is not asked). False for an undeclared resource.
  bool feature_resource_active(const std::string& package_id, const std::string& feature_id,
                               const std::string& resource_id) const;

  // ---- Media preparation ----

  // Runs the registered media preparer of every package that names one and
  // targets target_id, once per enabled feature, with the feature's input
  // resources, and records the outputs it returns as the player's resource
  // paths. alternate picks the preparer's second function. The selections
  // change only when every call succeeded; state.toml is not written.
  bool prepare_resources(const std::string& target_id, const std::filesystem::path& source_path,
                         const std::filesystem::path& imports_folder, std::string* error, bool alternate,
                         const std::function<bool(float fraction, const std::string& text)>& progress);

  // ---- The selection file, root / "state.toml" ----

  // Writes the selections, quick_mods and source bindings (format 2) through
  // a temporary file and a rename; on failure state.toml stays as it was.
  // After a failed load_state the first save keeps the unreadable file as
  // "state.toml.bak" first: the partial selection in memory would drop
  // what could not be read.
  bool save_state(std::string* error) const;
  // Clears selections, quick_mods and source bindings and reads them back.
  // No file is no selection. False with "<path>: <message>" on the first
  // problem; what was read before it stays.
  bool load_state(std::string* error);

  // ---- Archives and removal ----

  // Checks a ZIP archive, expands it into root/.staging/install-<CRC-32 of
  // the file>, reads and filters its manifest there and publishes the folder
  // as installed/<id>/<version> by one rename; the version then joins the
  // catalogue and its id and version go to the non-null outputs. False with
  // the first failure's message; from the expansion on, the staging folder
  // is deleted again.
  bool install_archive(const std::filesystem::path& archive, std::string* id, std::string* version,
                       std::string* error);
  // Deletes an installed version's folder (links removed as links) and its
  // catalogue entry (the id's too with its last version). Refused while the
  // effective selections use the version or an enabled package depends on
  // it, and for a version not installed or bundled. state.toml is untouched.
  bool remove_version(const std::string& id, const std::string& version, std::string* error);

  // Admits developer-channel features; false at construction and set by no
  // operation of this build, so scans always strip them.
  bool developer_features() const { return developer; }

  using ResourceKey = std::tuple<std::string, std::string, std::string>;  // package, feature, resource
  std::map<ResourceKey, std::filesystem::path> generated_defaults;
  std::filesystem::path root;
  std::vector<std::string> messages;  // one line per ignored manifest or failed migration
  // package id -> version text -> package; both ordered byte-wise.
  std::map<std::string, std::map<std::string, ModPackage>> packages;
  std::vector<std::string> skipped_ids;  // left out of scans silently
  std::map<std::string, ModSelection> selections;
  std::map<std::string, bool> quick_mods;  // "<package>/<feature>" -> shown among quick toggles
  std::map<std::string, std::filesystem::path> shared_source_paths;

 private:
  bool developer = false;
  // The last load_state failed: the next save first keeps state.toml as
  // state.toml.bak. Set by load, cleared by the save that published.
  mutable bool keep_unreadable_state = false;
  void migrate_legacy_root();
  bool scan_root(const std::filesystem::path& dir, ModPackageOrigin origin, std::string* error);
};

// ---- Resource paths of one package -------------------------------------------------

// The path of a resource from one selection: empty for an undeclared or the
// legacy feature; else the selection's path text for it (as stored, not
// checked); else, for a declared resource with a `default` in a package
// with a folder, package_default_path (even when that is empty); else
// fallback.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id,
                                              const std::filesystem::path& fallback);
// The package folder joined with the resource's `default` (mod_package_file),
// when that names an existing entry of the resource's kind (links followed)
// inside the package folder (mod_path_inside_folder); else empty.
std::filesystem::path package_default_path(const ModPackage& package, const ModResource& resource);
// Start-up, after load_state: every folder resource of a selected version
// with a texture_game_id, no shared source and no path of its own gets the
// generated default "texture-packs/<package>/<feature>/<resource>" below the
// mods root, and that folder is created.
void generate_texture_pack_defaults(ModPackageManager& manager);

// ---- Media preparers and built-in resolvers -------------------------------------------
//
// Two process-wide registries, built on first use and never locked: they
// are filled before preparation or resolution starts (most often from
// static initialisers), and an entry once registered is never replaced.

// What a media preparer reads during one call; it owns copies of all but
// the package.
struct ModPrepareContext {
  const ModPackage& package;             // the selected version being prepared
  std::string feature_id;                // the enabled feature being prepared
  std::filesystem::path source_path;     // the player's source disc image
  std::filesystem::path imports_folder;  // where prepared files go
  std::filesystem::path mods_parent;     // the folder holding the mods root
  std::map<std::string, std::filesystem::path> inputs;  // input resource id -> path (empty: optional, none)
  std::function<bool(float fraction, const std::string& text)> progress;  // may be empty
};

// Fills outputs (resource id -> prepared file) or sets error and returns false.
using ModMediaPreparerFn = std::function<bool(const ModPrepareContext& context,
                                              std::map<std::string, std::filesystem::path>& outputs,
                                              std::string& error)>;
struct MediaPreparer {
  ModMediaPreparerFn first;   // the normal call
  ModMediaPreparerFn second;  // the call when prepare_resources is asked for the alternate one; may be empty
};
// False for an invalid id, an empty first function or an id already registered.
bool mod_register_media_preparer(const std::string& id, ModMediaPreparerFn first, ModMediaPreparerFn second);

// What a built-in resolver sees of the resolution that calls it.
struct ModBuiltinResolverContext {
  const std::map<std::string, const ModPackage*>* packages = nullptr;  // participating packages by id
  const std::map<std::string, ModSelection>* selections = nullptr;     // the effective selections
};
// Appends writes and error texts; false on failure.
using ModBuiltinResolverFn =
    std::function<bool(const ModPackage& package, const ModSelection& selection,
                       const ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
                       std::vector<std::string>& errors)>;
// resolver id (a package's resolver "builtin:<id>") -> function.
std::map<std::string, ModBuiltinResolverFn>& builtin_resolvers();
// False for an invalid id, an empty function or an id already registered.
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolverFn fn);
// Empties the built-in resolver registry (for tests).
void mod_clear_builtin_resolvers();

// text as a TOML basic string that reads back as text (the configuration's
// one quoting, toml_quote_string): quote, backslash and every control byte
// escaped, everything else (UTF-8 included) as it is.
std::string quote_toml(const std::string& text);

// ---- The plugin audit --------------------------------------------------------------

struct ModPluginAudit {
  std::vector<std::string> undeclared;  // registered ids no manifest declares
  std::vector<std::string> declared;    // ascending, without duplicates
  std::vector<std::string> errors;
  size_t manifests = 0;                 // read successfully
};

// Reads every manifest.toml below the folders (any depth) and compares the
// plugin ids they declare with the registered native plugins.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders);

}  // namespace TolvaneV4
