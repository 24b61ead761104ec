// Build step: turns the translators' PO files into the page's catalogues
// (catalogues.js), and fails the build on a catalogue the page cannot use.
// Usage: build_catalogues OUTPUT.js EXTRACTED.pot TEMPLATE.pot LANG=FILE.po...
//
// EXTRACTED is what xgettext finds in the page's script now; TEMPLATE is the
// committed template. msgfmt --check (run before this) knows gettext's own
// formats, not the page's {name} placeholders, and does not compare a file
// with its template: that is done here.
#include <gettext-po.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string translation;
  bool fuzzy = false;
};

using Catalogue = std::map<std::string, Entry>;

void report_problem(int severity, po_message_t, const char* filename, size_t lineno, size_t, int,
                    const char* text) {
  std::cerr << "build_catalogues: " << (filename ? filename : "?") << ':' << lineno << ": " << text
            << '\n';
  if (severity == PO_SEVERITY_FATAL_ERROR) std::exit(1);
}

void report_problem2(int severity, po_message_t message1, const char* filename1, size_t lineno1,
                     size_t column1, int multiline1, const char* text1, po_message_t,
                     const char* filename2, size_t lineno2, size_t column2, int multiline2,
                     const char* text2) {
  report_problem(PO_SEVERITY_WARNING, message1, filename1, lineno1, column1, multiline1, text1);
  report_problem(severity, nullptr, filename2, lineno2, column2, multiline2, text2);
}

const po_xerror_handler kHandler{report_problem, report_problem2};

struct FileDeleter {
  void operator()(po_file_t file) const { po_file_free(file); }
};
struct IteratorDeleter {
  void operator()(po_message_iterator_t iterator) const { po_message_iterator_free(iterator); }
};

// The file's live messages, the header left out.
Catalogue read_catalogue(const std::string& path) {
  std::unique_ptr<po_file, FileDeleter> file(po_file_read(path.c_str(), &kHandler));
  if (!file) throw std::runtime_error("cannot read " + path);
  std::unique_ptr<struct po_message_iterator, IteratorDeleter> messages(
      po_message_iterator(file.get(), nullptr));
  Catalogue catalogue;
  while (po_message_t message = po_next_message(messages.get())) {
    const std::string id = po_message_msgid(message);
    if (id.empty() || po_message_is_obsolete(message)) continue;
    catalogue[id] = {po_message_msgstr(message), po_message_is_fuzzy(message) != 0};
  }
  return catalogue;
}

// The {name} placeholders of a text, as many times as each appears.
std::multiset<std::string> placeholders(const std::string& text) {
  static const std::regex kPlaceholder(R"(\{(\w+)\})");
  std::multiset<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), kPlaceholder), end; it != end; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// What is wrong with a language's file against the template, a line each.
// A fuzzy message is left out of the page (it shows the Spanish text) until
// a translator confirms it.
std::vector<std::string> problems(const std::string& path, const Catalogue& catalogue,
                                  const Catalogue& template_messages) {
  std::vector<std::string> found;
  for (const auto& [id, unused] : template_messages) {
    const auto entry = catalogue.find(id);
    if (entry == catalogue.end()) {
      found.push_back(path + ": missing message " + quoted(id));
    } else if (!entry->second.fuzzy && entry->second.translation.empty()) {
      found.push_back(path + ": untranslated message " + quoted(id));
    } else if (!entry->second.fuzzy &&
               placeholders(entry->second.translation) != placeholders(id)) {
      found.push_back(path + ": the placeholders of " + quoted(entry->second.translation) +
                      " differ from the template's " + quoted(id));
    }
  }
  for (const auto& [id, unused] : catalogue) {
    if (!template_messages.contains(id)) {
      found.push_back(path + ": message not in the template " + quoted(id));
    }
  }
  return found;
}

}  // namespace

// libgettextpo (0.21, 0.23) keeps a few small allocations of each file it reads
// past po_file_free; the leak checker of a sanitizer build must not fail the
// build for them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgettextpo.so\n"; }

int main(int argc, char** argv) try {
  if (argc < 4) {
    std::cerr << "usage: build_catalogues OUTPUT.js EXTRACTED.pot TEMPLATE.pot LANG=FILE.po...\n";
    return 2;
  }
  const std::string output = argv[1];
  const Catalogue extracted = read_catalogue(argv[2]);
  const Catalogue template_messages = read_catalogue(argv[3]);

  std::vector<std::string> found;
  for (const auto& [id, unused] : extracted) {
    if (!template_messages.contains(id)) {
      found.push_back(std::string(argv[3]) + ": lacks the page's text " + quoted(id) +
                      " (run scripts/update-catalogues.sh)");
    }
  }
  for (const auto& [id, unused] : template_messages) {
    if (!extracted.contains(id)) {
      found.push_back(std::string(argv[3]) + ": holds " + quoted(id) +
                      ", which the page no longer shows (run scripts/update-catalogues.sh)");
    }
  }

  nlohmann::ordered_json catalogues = nlohmann::ordered_json::object();
  for (int i = 4; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto equals = argument.find('=');
    if (equals == std::string::npos) throw std::runtime_error("not LANG=FILE.po: " + argument);
    const std::string language = argument.substr(0, equals);
    const std::string path = argument.substr(equals + 1);
    const Catalogue catalogue = read_catalogue(path);
    const auto wrong = problems(path, catalogue, template_messages);
    found.insert(found.end(), wrong.begin(), wrong.end());
    nlohmann::ordered_json texts = nlohmann::ordered_json::object();
    for (const auto& [id, entry] : catalogue) {
      if (!entry.fuzzy && !entry.translation.empty()) texts[id] = entry.translation;
    }
    catalogues[language] = std::move(texts);
  }
  if (!found.empty()) {
    for (const auto& line : found) std::cerr << "build_catalogues: " << line << '\n';
    return 1;
  }

  std::ofstream out(output, std::ios::binary);
  out << "// Generated from the PO files by tools/build_catalogues.cpp. Do not edit.\n"
         "// The page's texts by language: Spanish text -> translation.\n"
         "const pageCatalogues = "
      << catalogues.dump(1) << ";\n";
  if (!out.flush()) throw std::runtime_error("cannot write " + output);
  return 0;
} catch (const std::exception& e) {
  std::cerr << "build_catalogues: " << e.what() << '\n';
  return 1;
}
