// DOS short names for host names: natural 8.3 names, hashed aliases and the collision rules.
// The algorithm is frozen once released: every process computes the same names with no shared
// state, and adding a file never renames another.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dosfs {

// Bumped only together with new golden vectors; released versions never change.
inline constexpr int kShortNameVersion = 1;

// FNV-1a, 64 bits, over `bytes`, continuing from `state` (the offset basis by default).
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t state = kFnvOffsetBasis);

// The upper-cased (ASCII letters only) code page 437 form of a host name (UTF-8 bytes) when that
// form is a valid 8.3 DOS name; nullopt otherwise.
std::optional<std::string> NaturalName(std::string_view host_name);

// Whether `name` (code page 437) is a valid upper-case 8.3 name: base 1 to 8 characters, at
// most one dot followed by 1 to 3 characters, only characters DOS allows, not a device name.
bool IsValidShortName(std::string_view name);

// Whether the base of `name` (before any dot, upper case) is a DOS device name (CON, NUL, ...).
bool IsDeviceName(std::string_view name);

// The hashed alias PPP~HHHH.EXT of a host name. Salt 0 is the plain alias; the collision rule
// asks for salts 1, 2, ... .
std::string HashedAlias(std::string_view host_name, unsigned salt = 0);

// The DOS names of all the names of one folder, in the same order: natural names, case twins and
// salted collisions resolved. This is the definition the streaming namer agrees with.
std::vector<std::string> AssignShortNames(const std::vector<std::string>& host_names);

// The 32-bit hash by which the collision rule asks whether a DOS name is taken.
std::uint32_t TakenHash(std::string_view dos_name);

// AssignShortNames for part of a folder that holds every member of each case-twin group and
// each collision group it touches; `taken_elsewhere(hash)` says whether an entry outside the
// part holds a name with that TakenHash.
std::vector<std::string> AssignShortNamesWithin(
    const std::vector<std::string>& host_names,
    const std::function<bool(std::uint32_t)>& taken_elsewhere);

}  // namespace dosfs
