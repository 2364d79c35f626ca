/*
 * Turns an absolute path from the page into the place the system would reach, then tests it
 * against scope patterns tied to the user's document, temporary and configuration folders.
 * normalize_path decodes the page's text to bytes and resolves each existing component through the
 * system, giving a fully resolved form and a link form. path_in_scope matches one form against the
 * patterns. The two require functions combine these and also refuse to remove or rename a root
 * folder itself.
 */
#include "host/path_scope.hpp"

#include "host/name_text.hpp"

#include "platform/file_status.hpp"
#include "platform/file_system.hpp"
#include "platform/user_dirs.hpp"

namespace kartello::host {
namespace {

// Empty components are dropped, so "//a///b/" gives {"a", "b"} and doubled separators vanish.
std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/') {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/a" and "/" both give "/"; "/a/b" gives "/a".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// Walks the components; each one that exists is resolved by the system, so a ".." after a symbolic
// link goes where the kernel would go, not where the text suggests.
std::string resolve_components(const std::vector<std::string>& parts, std::size_t count) {
    std::string current = "/";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& part = parts[i];
        if (part == ".") continue;
        if (part == "..") {
            current = parent_of(current);
            continue;
        }
        const std::string candidate = join(current, part);
        if (!platform::file_status(candidate, platform::Links::NotFollowed)) {
            // Everything after a missing component is missing too, so the rest of the path stays
            // lexical, and a later ".." just drops the written name.
            current = candidate;  // not there (yet): kept as written
            continue;
        }
        auto real = platform::real_path(candidate);
        // lstat found the entry but real_path gives nothing, so the walk stops with Refused
        // instead of guessing a target.
        if (!real) throw Refused("the path " + candidate + " leads through a broken link");
        current = std::move(*real);
    }
    return current;
}

bool is_same_or_below(const std::string& path, const std::string& root) {
    if (root.empty()) return false;
    if (path == root) return true;
    if (root == "/") return true;
    // The separator check keeps "/home/ann2" from counting as below "/home/ann"; a root of "/"
    // admits every path.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string last_component(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `path` is `base` followed by "." and a number of one to four digits.
bool is_numbered_copy(const std::string& path, const std::string& base) {
    // Lengths run from base + ".0" to base + ".9999": with base "/d/notes.txt", "/d/notes.txt.12"
    // passes, while "/d/notes.txt.x" and "/d/notes.txt.12345" fail.
    if (path.size() < base.size() + 2 || path.size() > base.size() + 5) return false;
    if (path.compare(0, base.size(), base) != 0 || path[base.size()] != '.') return false;
    for (std::size_t i = base.size() + 1; i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9') return false;
    return true;
}

std::string normalized_root(const std::string& root) {
    // An unset or relative root becomes empty, and path_in_scope then skips every pattern tied to
    // that root.
    if (root.empty() || root.front() != '/') return {};
    return normalize_path(root).resolved;
}

}  // namespace

NormalizedPath normalize_path(const std::string& text) {
    if (text.empty()) throw Refused("an empty path is not allowed");
    if (text.front() != '/') throw Refused("the path " + text + " is not absolute");
    // The page's text for a name that is not UTF-8 stands for its real bytes.
    const std::string path = text_to_name(text);
    if (path.find('\0') != std::string::npos) throw Refused("a path may not contain a NUL character");
    const auto parts = split_components(path);
    NormalizedPath result;
    result.resolved = resolve_components(parts, parts.size());
    // The link form: everything but a last real name resolved, so the link itself can be examined.
    if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
        // For "/home/u/lnk" the link form resolves "/home/u" and keeps "lnk", so lstat, unlink or
        // rename act on the link and not on its target. A last "." or ".." names nothing of its
        // own, so both forms are the same.
        result.link = join(resolve_components(parts, parts.size() - 1), parts.back());
    } else {
        result.link = result.resolved;
    }
    return result;
}

ScopeRoots current_scope_roots() {
    return ScopeRoots{normalized_root(platform::documents_dir()), normalized_root(platform::temp_dir()),
                      normalized_root(platform::config_dir())};
}

bool path_in_scope(const std::string& normalized, const std::vector<ScopePattern>& patterns, const ScopeRoots& roots,
                   unsigned use) {
    for (const auto& pattern : patterns) {
        // Every bit of use must be admitted: a pattern for UseRead alone does not serve a call
        // made with UseRead|UseRemove.
        if ((pattern.uses & use) != use) continue;
        const std::string* root = nullptr;
        switch (pattern.root) {
            case ScopeRoot::Document: root = &roots.document; break;
            case ScopeRoot::Temp: root = &roots.temp; break;
            case ScopeRoot::Config: root = &roots.config; break;
            case ScopeRoot::Anywhere: break;
        }
        if (root && root->empty()) continue;
        switch (pattern.match) {
            case ScopeMatch::Exactly:
                if (normalized == *root) return true;
                break;
            case ScopeMatch::ItselfAndBelow:
                if (is_same_or_below(normalized, *root)) return true;
                break;
            case ScopeMatch::NamedFile:
                if (normalized == join(*root, pattern.name)) return true;
                break;
            case ScopeMatch::NumberedFile:
                // Matches the named file, or the same name with a ".N" suffix as is_numbered_copy
                // allows.
                if (normalized == join(*root, pattern.name) || is_numbered_copy(normalized, join(*root, pattern.name)))
                    return true;
                break;
            case ScopeMatch::FileNamedAnyDepth:
                // A file with this last name at any depth below the root, or anywhere when the
                // pattern has no root; "/" has no last name to match.
                if (normalized != "/" && last_component(normalized) == pattern.name &&
                    (!root || is_same_or_below(normalized, *root)))
                    return true;
                break;
        }
    }
    return false;
}

namespace {

// A read of a link that a pattern lets be read through.
bool readable_through_link(const NormalizedPath& normalized, const std::vector<ScopePattern>& patterns,
                           const ScopeRoots& roots, unsigned use) {
    // Applies only to a plain read, and only when the two forms differ, that is, when the last
    // component resolves somewhere else.
    if (use != UseRead || normalized.link == normalized.resolved) return false;
    std::vector<ScopePattern> through;
    for (const auto& pattern : patterns)
        if (pattern.read_through_link) through.push_back(pattern);
    // Only patterns flagged read_through_link are tried, and only against the link form; the
    // target's place is not checked.
    if (through.empty() || !path_in_scope(normalized.link, through, roots, use)) return false;
    const auto status = platform::file_status(normalized.link, platform::Links::NotFollowed);
    return status && status->kind == platform::FileKind::Link;
}

void refuse_scope_roots(const NormalizedPath& normalized, const std::string& path, const ScopeRoots& roots,
                        const std::string& what, unsigned use) {
    if (!(use & (UseRemove | UseRename))) return;
    for (const std::string* root : {&roots.document, &roots.temp, &roots.config}) {
        // Comparing both forms catches a root named directly and a link whose target is a root.
        if (!root->empty() && (normalized.resolved == *root || normalized.link == *root))
            throw Refused(what + ": the folder " + path + " is one of the allowed folders themselves and stays");
    }
}

}  // namespace

NormalizedPath require_name_in_scope(const std::string& path, const std::vector<ScopePattern>& patterns,
                                     const ScopeRoots& roots, const std::string& what, unsigned use) {
    const NormalizedPath normalized = normalize_path(path);
    // Only the link form is checked, so a name that is a link pointing outside may still be
    // replaced, because the write never follows it.
    if (!path_in_scope(normalized.link, patterns, roots, use))
        throw Refused(what + ": the path " + path + " is outside the allowed folders");
    refuse_scope_roots(normalized, path, roots, what, use);
    return normalized;
}

NormalizedPath require_in_scope(const std::string& path, const std::vector<ScopePattern>& patterns,
                                const ScopeRoots& roots, const std::string& what, unsigned use) {
    const NormalizedPath normalized = normalize_path(path);
    if (readable_through_link(normalized, patterns, roots, use)) return normalized;
    // Both forms must pass: a link inside a scope whose target is outside fails on its resolved
    // form, and an outside link whose target is inside fails on its link form.
    if (!path_in_scope(normalized.resolved, patterns, roots, use) ||
        !path_in_scope(normalized.link, patterns, roots, use))
        throw Refused(what + ": the path " + path + " is outside the allowed folders");
    refuse_scope_roots(normalized, path, roots, what, use);
    return normalized;
}

}  // namespace kartello::host
