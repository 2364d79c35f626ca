/*
 * Limits helper launches to declared tools. ToolTable compiles each tool's argument template once:
 * fixed arguments stay as text and variable ones become regular expressions. arguments_for
 * rebuilds the argument list position by position from that template, checking each caller value,
 * and executable_for finds the program beside the application or in an installed libexec folder.
 * Both look the program up by its exact declared name and throw Refused when it is not declared.
 */
#include "host/tool_launch.hpp"

#include "host/path_scope.hpp"
#include "platform/spawn.hpp"

namespace kartello::host {
namespace {

// A file pattern "FOLDER/NAME": the tool writes into FOLDER, so that is what the scope judges.
void require_folder_in_scope(const std::string& pattern, const std::vector<ScopePattern>& scope,
                             const ScopeRoots& roots, const std::string& program) {
    // Splits at the last slash, and the folder must allow writing. "out/scan-%d.png" checks "out",
    // and "/scan.png" checks "/". A pattern with no slash, or one ending in '/', is refused.
    const auto slash = pattern.rfind('/');
    if (slash == std::string::npos || slash + 1 == pattern.size())
        throw Refused(program + ": " + pattern + " does not name files in a folder");
    require_in_scope(pattern.substr(0, slash == 0 ? 1 : slash), scope, roots, program, UseWriteFile);
}

}  // namespace

ToolTable::ToolTable(const std::vector<ToolDeclaration>& tools) {
    for (const auto& tool : tools) {
        CompiledTool compiled{tool.name, {}};
        for (const auto& arg : tool.args)
            compiled.args.push_back(
                {arg.fixed, arg.text, arg.fixed ? std::regex() : std::regex(arg.text), arg.folder_scope});
        tools_.push_back(std::move(compiled));
    }
}

// A linear search by exact name; with duplicate names, the first declared tool wins.
const ToolTable::CompiledTool& ToolTable::find(const std::string& program) const {
    for (const auto& tool : tools_)
        if (tool.name == program) return tool;
    throw Refused("the program " + program + " is not one of the declared tools");
}

std::vector<std::string> ToolTable::arguments_for(const std::string& program, const std::vector<std::string>& given,
                                                  const ScopeRoots& roots) const {
    const auto& tool = find(program);
    std::vector<std::string> result;
    for (std::size_t i = 0; i < tool.args.size(); ++i) {
        const auto& arg = tool.args[i];
        if (arg.fixed) {
            result.push_back(arg.text);
            continue;
        }
        if (i >= given.size())
            throw Refused("argument " + std::to_string(i) + " of " + program + " is missing (it must match " +
                          arg.text + ")");
        // The process gets C strings: a NUL would silently cut the argument where the check did not look.
        if (given[i].find('\0') != std::string::npos)
            throw Refused("argument " + std::to_string(i) + " of " + program + " may not contain a NUL character");
        // regex_search finds a match anywhere in the value, so only an expression anchored with ^
        // and $ constrains the whole value.
        if (!std::regex_search(given[i], arg.validator))
            throw Refused("argument " + std::to_string(i) + " of " + program + " does not match " + arg.text);
        if (!arg.folder_scope.empty()) require_folder_in_scope(given[i], arg.folder_scope, roots, program);
        result.push_back(given[i]);
    }
    return result;
}

// Only the last component of the declared name is used. For example, "tools/scan" with
// "/opt/app/bin" tries "/opt/app/bin/scan", then "/opt/app/libexec/kartello/scan". A directory
// without '/' uses "." as its parent.
std::string ToolTable::executable_for(const std::string& program, const std::string& executable_dir) const {
    const auto& tool = find(program);
    const auto slash = tool.name.rfind('/');
    const std::string file = slash == std::string::npos ? tool.name : tool.name.substr(slash + 1);
    const std::string beside = executable_dir + "/" + file;
    if (platform::is_executable(beside)) return beside;
    const auto slash_of_dir = executable_dir.rfind('/');
    const std::string parent = slash_of_dir == std::string::npos ? "." : executable_dir.substr(0, slash_of_dir);
    const std::string installed = parent + "/libexec/kartello/" + file;
    // Neither found: the launch fails naming the place beside the application.
    return platform::is_executable(installed) ? installed : beside;
}

}  // namespace kartello::host
