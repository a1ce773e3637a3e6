/*
 * Renders the flag table as two documents, a roff man page and a commented TOML config file. Both
 * walk FlagTable() in its order and take a row's help through Sentence and its readable default
 * through DefaultText, so a changed row changes in both. The man page escapes table texts with
 * Roff; the config file wraps its prose with Comment and writes a key's value with DefaultValue.
 */
#include "host/config/flag_docs.h"

#include <algorithm>
#include <cctype>

#include "host/config/flag_table.h"

namespace studio_host {
namespace {

// `text` for a roff line: backslashes and dashes escaped, and a leading
// dot or quote kept from reading as a request.
std::string Roff(std::string_view text) {
  // The result is built apart from the input, so a backslash added for a dash is not escaped
  // again: "--tls-key" becomes "\-\-tls\-key".
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Roff looks for requests at the start of a line, so the first character alone is guarded, with
  // the zero-width \&. This relies on `text` being a single line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// `text` as a TOML basic string.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// What a config line gives a row at its default: the default itself when
// it does not depend on the machine, else the value's name.
std::string DefaultValue(const Flag& flag) {
  const std::string shown = flag.value.show(Options{});
  // A default_text says that a default Options does not hold the real default: threads is 0 there
  // but stands for the hardware concurrency.
  const bool machine_dependent = !flag.default_text.empty();
  // The value takes the TOML form of the row's kind, so a switch gives false where DefaultText
  // says off. A machine-dependent number gives its bare value name, as in threads = N, to be
  // replaced before use.
  switch (flag.value.kind) {
    case FlagValue::Kind::kSwitch:
      return "false";
    case FlagValue::Kind::kList:
      return "[]";
    case FlagValue::Kind::kNumber:
      return machine_dependent ? std::string(flag.value_name) : shown;
    case FlagValue::Kind::kText:
      break;
  }
  return Quoted(machine_dependent || shown.empty() ? std::string(flag.value_name) : shown);
}

// `text` as comment lines of at most 76 columns.
std::string Comment(const std::string& text) {
  std::string out;
  std::string line = "#";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The 1 is the space before the word: a line of 70 takes a word of 5 (76) but not of 6 (77). A
    // line that is still the bare "#" takes a word of any length, so an overlong one stands uncut.
    if (line.size() > 1 && line.size() + 1 + word.size() > 76) {
      out += line + "\n";
      line = "#";
    }
    line += " " + word;
    at = end + 1;
  }
  return out + line + "\n";
}

// The help of `flag` as a sentence.
std::string Sentence(const Flag& flag) {
  std::string text(flag.help);
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

}  // namespace

std::string ManPage(const std::string& date) {
  std::string page;
  page += ".TH STUDIO\\-HOST 1 \"" + date + "\" \"studio\\-host " + Roff(kVersion) +
          "\" \"User Commands\"\n";
  page += ".SH NAME\nstudio\\-host \\- serve a diagram studio's asset library over HTTP\n";
  page +=
      ".SH SYNOPSIS\n.B studio\\-host\n[\\fIFLAG\\fR [\\fIVALUE\\fR]]...\n.br\n"
      ".B studio\\-host\n\\-\\-check\\-config [\\fIFLAG\\fR [\\fIVALUE\\fR]]...\n.br\n"
      ".B studio\\-host\n\\-\\-help | \\-\\-version\n";
  page +=
      ".SH DESCRIPTION\n"
      "studio\\-host loads the route module studio_service and serves its routes, the JSON "
      "routes of a diagram studio's asset library (the catalogue, asset packs, uploads, help "
      "and configuration), over HTTP from plain files below the library root, with a library "
      "page, an access log and the routes /healthz, /readyz and /metrics of its own.\n"
      ".PP\n"
      "Every setting comes from a flag, from the environment variable STUDIO_HOST_\\fIFLAG\\fR "
      "(the flag's name in upper case with underscores for dashes), or from the config file "
      "named by \\-\\-config, in TOML with the flags' names as keys. A flag wins over a "
      "variable, a variable over the file, the file over the default.\n";
  page += ".SH OPTIONS\n";
  for (const Flag& flag : FlagTable()) {
    page += ".TP\n.B \\-\\-" + Roff(flag.name);
    if (!flag.value_name.empty()) page += " \\fI" + Roff(flag.value_name) + "\\fR";
    page += "\n" + Roff(Sentence(flag)) + "\nDefault: " + Roff(DefaultText(flag)) + ".";
    switch (flag.sources) {
      case FlagSources::kAll:
        // substr(12) drops STUDIO_HOST_, which the literal before it has already written; the
        // number must stay the length of kEnvironmentPrefix. For log-format, LOG_FORMAT is left.
        page += " Also STUDIO_HOST_" + Roff(EnvironmentName(flag.name).substr(12)) +
                " in the environment and " + Roff(flag.name) + " in the config file.";
        break;
      case FlagSources::kNotInFile:
        page += " Also STUDIO_HOST_" + Roff(EnvironmentName(flag.name).substr(12)) +
                " in the environment.";
        break;
      case FlagSources::kCommandLineOnly:
        break;
    }
    if (flag.live) page += " A reload applies a change at once.";
    page += "\n";
  }
  // These two are no rows of the table, so their entries are written by hand.
  page += ".TP\n.B \\-\\-help\nPrint the flags with their defaults and exit.\n";
  page += ".TP\n.B \\-\\-version\nPrint the version and exit.\n";
  page +=
      ".SH SIGNALS\n"
      ".TP\n.B SIGTERM, SIGINT\nStop: no new connections, the requests in flight are "
      "finished for up to \\-\\-shutdown\\-timeout seconds. A second one stops at once.\n"
      ".TP\n.B SIGHUP\nReload: read the settings anew and apply those marked as such above; "
      "the access log is opened anew (log rotation). A reload never stops the host; settings "
      "with a problem leave the running ones in place.\n";
  page +=
      ".SH EXIT STATUS\n"
      "0 after a clean stop, \\-\\-help, \\-\\-version or a \\-\\-check\\-config without "
      "problems; 1 when \\-\\-check\\-config finds problems; 2 when the host cannot start "
      "(bad settings, a module that does not load, a port in use).\n";
  page +=
      ".SH FILES\n"
      ".TP\n.I /etc/studio\\-host/studio\\-host.toml\nThe service's config file.\n"
      ".TP\n.I /var/lib/studio\\-host\nThe service's library root.\n"
      ".TP\n.I /usr/share/doc/studio\\-host/\nThe README and the documents in docs/: "
      "configuration, operations, the wire, the on\\-disk layout.\n";
  page += ".SH SEE ALSO\n.BR systemctl (1),\n.BR journalctl (1)\n";
  return page;
}

std::string ConfigTemplate(const std::vector<std::string>& set_by_service) {
  std::string file =
      "# Settings of studio-host, in TOML, with the flags' names as keys: every\n"
      "# setting stands below at its default, commented out; remove the \"#\" to\n"
      "# set one. STUDIO_HOST_<FLAG> variables (/etc/default/studio-host) win\n"
      "# over this file, and the service's flags over both. Check a change with\n"
      "#   studio-host --config /etc/studio-host/studio-host.toml --check-config\n"
      "# and apply it with `systemctl reload studio-host`: settings marked\n"
      "# \"reloaded\" change at once, the others at the next restart.\n";
  for (const Flag& flag : FlagTable()) {
    // --config and --check-config have no key in the file, so a line for them would offer a
    // setting that cannot be made there.
    if (flag.sources != FlagSources::kAll) continue;
    std::string text =
        Sentence(flag) + " Default: " + DefaultText(flag) + "." + (flag.live ? " Reloaded." : "");
    // Names are compared without dashes, as in the table; "--port" would match no row and add no
    // note.
    if (std::find(set_by_service.begin(), set_by_service.end(), flag.name) !=
        set_by_service.end()) {
      text += " The service gives --" + std::string(flag.name) +
              " on its command line, which wins over this file: change it with `systemctl edit "
              "studio-host`.";
    }
    file += "\n" + Comment(text);
    // No space follows the "#", unlike in the prose above it, so taking that one character away
    // leaves a key line such as port = 8080.
    file += "#" + std::string(flag.name) + " = " + DefaultValue(flag) + "\n";
  }
  return file;
}

}  // namespace studio_host
