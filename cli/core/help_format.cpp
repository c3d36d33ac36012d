// SPDX-License-Identifier: MIT
#include "core/help_format.h"

#include <sstream>
#include <string>

namespace cli {

namespace {

// Lays out CLI11 help for a command: usage line, description, arguments, option groups, commands,
// then the footer. make_help joins the pieces. make_group and make_subcommand call for one entry
// per option or command, and each entry is a head line followed by its description from wrapped().
// The formatter keeps no state of its own beyond the labels set in its constructor.
constexpr size_t width  = 79;
constexpr size_t indent = 6;

// Words of `text` in lines of at most `width`, each indented.
std::string wrapped(const std::string &text)
{
    // Extraction splits on whitespace, so line breaks and repeated spaces in a description
    // collapse to single spaces.
    std::istringstream words(text);
    std::string        out;
    std::string        line;
    std::string        word;
    while (words >> word) {
        // The 1 is the joining space: after a 60-character line, a 12-character word still fits (6
        // + 60 + 1 + 12 = 79) and one of 13 starts a new line. A word too long for any line is
        // never split and runs past the width.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += std::string(indent, ' ') + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line is still pending here; empty text has none and yields an empty string, with no
    // blank line.
    if (!line.empty())
        out += std::string(indent, ' ') + line + "\n";
    return out;
}

// The name of a value without the validator CLI11 appends ("N:INT in ..."),
// but with a set of the words it takes ("FORM:{auto,mfr}"): the completions
// offer those.
std::string value_name(const CLI::Option *opt)
{
    std::string  name  = opt->get_type_name();
    const size_t colon = name.find(':');
    if (colon != std::string::npos && name.compare(colon, 2, ":{") == 0)
        return name.substr(0, name.find('}', colon) + 1);
    return colon == std::string::npos ? name : name.substr(0, colon);
}

class formatter : public CLI::Formatter {
public:
    formatter()
    {
        label("Positionals", "Arguments");
        label("Subcommands", "Commands");
    }

    std::string make_usage(const CLI::App *app, std::string) const override
    {
        std::string path = app->get_name();
        // Walks up to the top-level app, putting each parent's name in front, so a nested command
        // shows the full path a user types.
        for (const CLI::App *p = app->get_parent(); p != nullptr; p = p->get_parent())
            path = p->get_name() + " " + path;
        std::string usage = "Usage: " + path;
        // The empty filter asks for every declared subcommand; get_subcommands() without an
        // argument would give only those parsed on this command line.
        if (!app->get_subcommands({}).empty())
            return usage + " COMMAND [OPTIONS] ...\n";
        usage += " [OPTIONS]";
        for (const CLI::Option *opt : app->get_options([](const CLI::Option *o) { return o->get_positional(); }))
            usage += " [" + opt->get_name(true, false) + "...]";
        return usage + "\n";
    }

    std::string make_description(const CLI::App *app) const override
    {
        const std::string desc = app->get_description();
        // back() below needs at least one character.
        if (desc.empty())
            return std::string();
        return desc.back() == '.' ? desc + "\n" : desc + ".\n";
    }

    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override
    {
        if (mode == CLI::AppFormatMode::Sub)
            return make_expanded(app);
        std::string out = make_usage(app, name) + make_description(app);
        out += make_positionals(app);
        out += make_groups(app, mode);
        std::string  commands = make_subcommands(app, mode);
        // The heading is matched with both its newlines, 14 characters in all, so the same word
        // inside a description is left alone.
        const size_t at       = commands.find("\nSubcommands:\n");
        if (at != std::string::npos)
            commands.replace(at, 14, "\nCommands:\n");
        out += commands;
        return out + "\n" + make_footer(app);
    }

    std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option *> opts) const override
    {
        std::string out = "\n" + group + ":\n";
        for (const CLI::Option *opt : opts)
            out += make_option(opt, is_positional);
        return out;
    }

    std::string make_option(const CLI::Option *opt, bool is_positional) const override
    {
        std::string head = "  ";
        if (is_positional) {
            head += opt->get_name(true, false) + "...";
        } else {
            std::string names = opt->get_name(false, true);
            // The search resumes 2 past each comma, behind the ", " just written, or it would find
            // the same comma forever: "-a,--all" becomes "-a, --all".
            for (size_t at = names.find(','); at != std::string::npos; at = names.find(',', at + 2))
                names.replace(at, 1, ", ");
            head += names;
            // A type size of 0 is a flag: it takes no value, so neither a value name nor, below, a
            // default is shown.
            if (opt->get_type_size() != 0 && !value_name(opt).empty())
                head += " " + value_name(opt);
        }
        std::string desc = opt->get_description();
        if (!is_positional && opt->get_type_size() != 0 && !opt->get_default_str().empty())
            desc += " (default: " + opt->get_default_str() + ")";
        for (const CLI::Option *other : opt->get_excludes())
            desc += "; not with " + other->get_name();
        return head + "\n" + wrapped(desc);
    }

    std::string make_subcommand(const CLI::App *sub) const override
    {
        return "  " + sub->get_name() + "\n" + wrapped(sub->get_description());
    }
};

} // namespace

std::shared_ptr<CLI::Formatter> help_formatter()
{
    return std::make_shared<formatter>();
}

} // namespace cli
