/*
 * Builds the static table of core commands. Each row gives `command` a name, a field tuple and a
 * body, and from these `command` derives the argument list, the answer type and a bind function.
 * Binding decodes the JSON arguments into a fresh Args struct through decode_args and gives either
 * the rejection text or a BoundCommand. That BoundCommand holds the decoded struct and, when run,
 * calls the body and encodes its result as null, card records or an outline. Both card finders
 * share one argument struct and field tuple.
 */
#include "command_table.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "card_outline.hpp"
#include "crop_data.hpp"
#include "cut_card.hpp"
#include "dispatcher.hpp"
#include "get_cards.hpp"
#include "get_cards_precise.hpp"
#include "image_edit.hpp"
#include "print_value.hpp"
#include "show_in_folder.hpp"

namespace kartello::core {

namespace {

using nlohmann::ordered_json;

// Both card finders take the same arguments.
struct FindCardsArgs {
    std::string path;
    std::int32_t border;
    std::int32_t margin;
    std::string file_prefix;
    std::string out_path;
};
// The tuple's order is the decoding order, so when several keys are bad the earliest listed here
// is the one reported. Keys are the wire's camelCase names.
constexpr auto find_cards_fields =
    std::tuple{path_arg("path", &FindCardsArgs::path), arg("border", &FindCardsArgs::border),
               arg("margin", &FindCardsArgs::margin), arg("filePrefix", &FindCardsArgs::file_prefix),
               path_arg("outPath", &FindCardsArgs::out_path)};

struct CutCardArgs {
    std::string path;
    Corners corners;
    std::int32_t border;
    std::int32_t margin;
    std::string out_path;
};
constexpr auto cut_card_fields = std::tuple{path_arg("path", &CutCardArgs::path), arg("corners", &CutCardArgs::corners),
                                            arg("border", &CutCardArgs::border), arg("margin", &CutCardArgs::margin),
                                            path_arg("outPath", &CutCardArgs::out_path)};

struct CardOutlineArgs {
    std::string path;
};
constexpr auto card_outline_fields = std::tuple{path_arg("path", &CardOutlineArgs::path)};

// A box on the wire: {"corners": four [x, y] pairs to a hundredth of a pixel, "page": [width, height]}.
ordered_json encode_outline(const std::optional<PageOutline>& outline) {
    // No noted box answers JSON null rather than an object.
    if (!outline) return nullptr;
    ordered_json corners = ordered_json::array();
    for (const auto& corner : outline->corners)
        corners.push_back({std::round(corner[0] * 100) / 100, std::round(corner[1] * 100) / 100});
    ordered_json answer;
    answer["corners"] = std::move(corners);
    // The page size goes out as a [width, height] pair.
    answer["page"] = {outline->page_width, outline->page_height};
    return answer;
}

struct CropImageArgs {
    std::string input_path;
    std::string output_path;
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t border_size;
};
constexpr auto crop_image_fields = std::tuple{path_arg("inputPath", &CropImageArgs::input_path),
                                              path_arg("outputPath", &CropImageArgs::output_path),
                                              arg("x", &CropImageArgs::x),
                                              arg("y", &CropImageArgs::y),
                                              arg("width", &CropImageArgs::width),
                                              arg("height", &CropImageArgs::height),
                                              arg("borderSize", &CropImageArgs::border_size)};

struct RotateImageArgs {
    std::string path;
    std::uint64_t rotate;
};
constexpr auto rotate_image_fields =
    std::tuple{path_arg("path", &RotateImageArgs::path), arg("rotate", &RotateImageArgs::rotate)};

struct AddBorderImageArgs {
    std::string path;
    std::uint64_t border_size;
};
constexpr auto add_border_image_fields =
    std::tuple{path_arg("path", &AddBorderImageArgs::path), arg("borderSize", &AddBorderImageArgs::border_size)};

struct ShowInFolderArgs {
    std::string path;
};
constexpr auto show_in_folder_fields = std::tuple{path_arg("path", &ShowInFolderArgs::path)};

struct PrintValueArgs {
    std::string label;
    std::uint32_t value;
};
constexpr auto print_value_fields =
    std::tuple{arg("printLabel", &PrintValueArgs::label), arg("printVal", &PrintValueArgs::value)};

// One row of the table. The answer follows from what the body returns: nothing answers null, cards answer their
// records.
template <typename Args, typename... Fields, typename Body>
CommandSpec command(std::string_view name, const std::tuple<Fields...>& fields, Body body) {
    using Result = std::invoke_result_t<Body, const Args&, std::ostream&>;
    // Only these three body results have an encoding below, so any other fails to compile here.
    static_assert(std::is_void_v<Result> || std::is_same_v<Result, std::vector<CropData>> ||
                      std::is_same_v<Result, std::optional<PageOutline>>,
                  "a command answers nothing, the cards it cut or a card's box");
    // The answer kind is fixed at compile time from the body's return type, and the table's
    // AnswerType and the run branch below both follow from it.
    constexpr AnswerType answer = std::is_void_v<Result>                          ? AnswerType::Null
                                  : std::is_same_v<Result, std::vector<CropData>> ? AnswerType::Cards
                                                                                  : AnswerType::Outline;
    std::vector<ArgSpec> args;
    // The listed keys and wire types, in tuple order, describe the command without decoding
    // anything.
    std::apply([&](const auto&... field) { (args.push_back({field.key, field.type}), ...); }, fields);
    return {name, std::move(args), answer,
            [name, fields, body](const nlohmann::json& json_args) -> std::variant<BoundCommand, std::string> {
                // Value-initialized, so members start at zero or empty before decoding fills them.
                Args decoded{};
                if (auto rejection = decode_args(name, json_args, fields, decoded)) return std::move(*rejection);
                // The decoded struct moves into the bound command, so running it uses the values
                // checked at bind time.
                return BoundCommand([decoded = std::move(decoded), body](std::ostream& out) {
                    if constexpr (std::is_void_v<Result>) {
                        body(decoded, out);
                        return ordered_json(nullptr);
                    } else if constexpr (answer == AnswerType::Cards) {
                        // A vector of CropData is encoded as the card records.
                        return encode_cards(body(decoded, out));
                    } else {
                        return encode_outline(body(decoded, out));
                    }
                });
            }};
}

}  // namespace

// Null, and any value outside the listed enumerators, fall through to "null".
std::string_view answer_type_name(AnswerType type) {
    switch (type) {
        case AnswerType::Cards: return "cards";
        case AnswerType::Outline: return "outline";
        case AnswerType::Null: break;
    }
    return "null";
}

const std::vector<CommandSpec>& command_table() {
    // A function-local static, built once on first call; the language makes that initialization
    // safe across threads.
    static const std::vector<CommandSpec> table = {
        command<FindCardsArgs>("get_cards_2", find_cards_fields,
                               [](const FindCardsArgs& a, std::ostream& out) {
                                   // The finder's vector of CropData makes this a Cards command.
                                   return get_cards_2(a.path, a.border, a.margin, a.file_prefix, a.out_path, out);
                               }),
        command<FindCardsArgs>("get_cards_precise", find_cards_fields,
                               [](const FindCardsArgs& a, std::ostream& out) {
                                   return get_cards_precise(a.path, a.border, a.margin, a.file_prefix, a.out_path, out);
                               }),
        command<CutCardArgs>(
            "cut_card", cut_card_fields,
            [](const CutCardArgs& a, std::ostream&) { cut_card(a.path, a.corners, a.border, a.margin, a.out_path); }),
        command<CardOutlineArgs>("card_outline", card_outline_fields,
                                 [](const CardOutlineArgs& a, std::ostream&) { return card_outline(a.path); }),
        command<CropImageArgs>("crop_image", crop_image_fields,
                               [](const CropImageArgs& a, std::ostream& out) {
                                   // Only the commands that pass `out` on to their callee can
                                   // print to it.
                                   crop_image(a.input_path, a.output_path, a.x, a.y, a.width, a.height, a.border_size,
                                              out);
                               }),
        command<RotateImageArgs>(
            "rotate_image", rotate_image_fields,
            [](const RotateImageArgs& a, std::ostream& out) { rotate_image(a.path, a.rotate, out); }),
        command<AddBorderImageArgs>(
            "add_border_image", add_border_image_fields,
            [](const AddBorderImageArgs& a, std::ostream& out) { add_border_image(a.path, a.border_size, out); }),
        command<ShowInFolderArgs>("show_in_folder", show_in_folder_fields,
                                  [](const ShowInFolderArgs& a, std::ostream&) { show_in_folder(a.path); }),
        command<PrintValueArgs>("print_value", print_value_fields,
                                [](const PrintValueArgs& a, std::ostream& out) { print_value(a.label, a.value, out); }),
    };
    // The same vector is returned on every call, so references to its rows stay valid.
    return table;
}

}  // namespace kartello::core
