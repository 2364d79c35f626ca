#pragma once
// The process-launch scope: only the declared scanner tools, with arguments checked against their templates.
#include <regex>
#include <string>
#include <vector>

#include "host/host_config.hpp"
#include "host/path_scope.hpp"

namespace kartello::host {

class ToolTable {
public:
    explicit ToolTable(const std::vector<ToolDeclaration>& tools);

    // The arguments to pass: fixed entries as written, variables from the caller's argument at the same
    // position when their validator finds a match in it; extra caller arguments are dropped. A variable that
    // declares a folder scope is a file pattern whose folder must lie in that scope (judged against `roots`).
    // Throws Refused for an undeclared program, a missing variable or a value the validator or scope rejects.
    std::vector<std::string> arguments_for(const std::string& program, const std::vector<std::string>& given,
                                           const ScopeRoots& roots) const;

    // The executable: the declared name's last component, beside the application in `executable_dir` (the build
    // tree), else in "../libexec/kartello/" relative to it (an installed or unpacked tree).
    std::string executable_for(const std::string& program, const std::string& executable_dir) const;

private:
    struct CompiledArg {
        bool fixed;
        std::string text;
        std::regex validator;
        std::vector<ScopePattern> folder_scope;
    };
    struct CompiledTool {
        std::string name;
        std::vector<CompiledArg> args;
    };
    const CompiledTool& find(const std::string& program) const;
    std::vector<CompiledTool> tools_;
};

// The open-address check: a search anchored at the start with the configured expression.
class AddressCheck {
public:
    explicit AddressCheck(const std::string& pattern) : pattern_(pattern) {}
    bool allows(const std::string& address) const { return std::regex_search(address, pattern_); }

private:
    std::regex pattern_;
};

}  // namespace kartello::host
