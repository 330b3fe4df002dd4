// SPDX-License-Identifier: Apache-2.0

#include "device/shell/interactive.hpp"

#include <fcntl.h>
#include <histedit.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace ldapsh {

namespace {

struct Session {
  Shell* shell;
  Sink* terminal;
  std::string prompt;
  bool abandoned = false;
};

Session* session_of(EditLine* el) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  return static_cast<Session*>(data);
}

char* prompt_of(EditLine* el) {
  Session* s = session_of(el);
  s->prompt = s->shell->prompt();
  return s->prompt.data();
}

WipedString before_cursor(EditLine* el) {
  const LineInfo* li = el_line(el);
  return WipedString(
      std::string_view(li->buffer, static_cast<std::size_t>(li->cursor - li->buffer)));
}

// The columns a text takes on the terminal: one per character (the prompt's name is printable).
std::size_t columns(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !utf8_continuation(c); }));
}

// A line that begins as a comment: `?` and TAB are part of its text.
bool in_comment(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  return first != std::string_view::npos && (text[first] == '!' || text[first] == '#');
}

void show(Session* s, const std::string& text) {
  std::fflush(stdout);
  s->terminal->out(text);
}

unsigned char on_help(EditLine* el, int) {
  Session* s = session_of(el);
  const WipedString before = before_cursor(el);
  if (ends_in_quotes(before) || in_comment(before)) {  // a '?' in quotes is part of the value
    el_insertstr(el, "?");
    return CC_REFRESH;
  }
  show(s, "?\n");
  s->shell->help(WipedString(before + "?"));
  return CC_REDISPLAY;
}

unsigned char on_complete(EditLine* el, int) {
  Session* s = session_of(el);
  const WipedString before = before_cursor(el);
  if (ends_in_quotes(before) || in_comment(before)) return CC_REFRESH_BEEP;
  const Lexed lx = lex(before);
  WipedString partial;
  std::size_t typed = 0;  // the characters of the word being typed
  if (!lx.tokens.empty() && lx.tokens.back().end == before.size() && !lx.pipe_at) {
    if (lx.tokens.back().quoted) return CC_REFRESH_BEEP;
    partial = lx.tokens.back().text;
    typed = columns(before.view().substr(lx.tokens.back().begin));
  }
  const std::vector<Candidate> all = s->shell->complete(before);
  std::vector<const Candidate*> words;
  bool names = false;
  for (const Candidate& c : all) {
    if (c.is_word) words.push_back(&c);
    names = names || c.is_name;
  }
  // One configured name is what the value is completed to, though a new one may be typed: it
  // replaces the word typed, which may be in another case or want quotes.
  if (words.size() == 1 && words[0]->is_name) {
    el_deletestr(el, static_cast<int>(typed));
    el_insertstr(el, (words[0]->word + " ").c_str());
    return CC_REFRESH;
  }
  if (words.size() == 1 && all.size() == 1) {
    el_insertstr(el, (words[0]->word.substr(partial.size()) + " ").c_str());
    return CC_REFRESH;
  }
  // Names are taken in their own case, words in any.
  const auto alike = [names](char a, char b) {
    return names ? a == b
                 : std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
  };
  if (!words.empty() && (!names || words[0]->word.compare(0, partial.size(), partial) == 0)) {
    // The part all the words share beyond what is typed.
    std::size_t common = words[0]->word.size();
    for (const Candidate* c : words) {
      std::size_t k = 0;
      while (k < common && k < c->word.size() && alike(c->word[k], words[0]->word[k])) ++k;
      common = k;
    }
    if (common > partial.size()) {
      el_insertstr(el, words[0]->word.substr(partial.size(), common - partial.size()).c_str());
      return CC_REFRESH;
    }
  }
  if (all.empty()) return CC_REFRESH_BEEP;
  show(s, "\n");
  s->shell->help(WipedString(before + "?"));
  return CC_REDISPLAY;
}

unsigned char on_interrupt(EditLine* el, int) {
  // Ctrl-C abandons the line: it is neither run nor kept.
  Session* s = session_of(el);
  const LineInfo* li = el_line(el);
  const int length = static_cast<int>(li->lastchar - li->buffer);
  el_cursor(el, static_cast<int>(li->lastchar - li->cursor));
  el_deletestr(el, length);
  s->abandoned = true;
  show(s, "^C");
  return CC_NEWLINE;
}

void ignore_signal(int) {}

}  // namespace

int run_interactive(Shell& shell, Sink& terminal, const std::string& history_path) {
  Session session{&shell, &terminal, {}};
  // The editor reads characters in the person's locale: in the C locale it drops every byte of a
  // UTF-8 character typed (a name "grüppe" would be made as "grppe").
  std::setlocale(LC_CTYPE, "");
  // A person types here: a command may ask for a secret without echo (a test login's password),
  // and long output waits for a key between pages when it goes to the terminal too.
  shell.ask_secrets_at(STDIN_FILENO);
  if (isatty(STDOUT_FILENO)) shell.page_at(STDIN_FILENO);
  // Ctrl-C while a command runs must not end the shell.
  struct sigaction sa {};
  sa.sa_handler = ignore_signal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);

  EditLine* el = el_init("ldapsh", stdin, stdout, stderr);
  if (el == nullptr) {
    terminal.diag("ldapsh: cannot set up line editing\n");
    return kExitStartup;
  }
  History* hist = history_init();
  HistEvent ev;
  history(hist, &ev, H_SETSIZE, static_cast<int>(kHistoryLines));
  history(hist, &ev, H_SETUNIQUE, 1);
  if (!history_path.empty()) history(hist, &ev, H_LOAD, history_path.c_str());

  el_set(el, EL_CLIENTDATA, &session);
  el_set(el, EL_EDITOR, "emacs");
  el_set(el, EL_SIGNAL, 1);
  el_set(el, EL_PROMPT, prompt_of);
  el_set(el, EL_HIST, history, hist);
  // Ctrl-C reaches the editor as a key, so that it abandons the line instead of the shell.
  el_set(el, EL_SETTY, "-d", "-isig", nullptr);
  el_set(el, EL_ADDFN, "ldapsh-help", "List what may come next", on_help);
  el_set(el, EL_ADDFN, "ldapsh-complete", "Complete the word", on_complete);
  el_set(el, EL_ADDFN, "ldapsh-interrupt", "Abandon the line", on_interrupt);
  el_set(el, EL_BIND, "?", "ldapsh-help", nullptr);
  el_set(el, EL_BIND, "^I", "ldapsh-complete", nullptr);
  el_set(el, EL_BIND, "^C", "ldapsh-interrupt", nullptr);

  while (!shell.leaving()) {
    session.abandoned = false;
    int count = 0;
    // The editor would show the prompt first and take the terminal after: a key typed in
    // between went to the terminal's own line discipline (echoed by it, Ctrl-D lost). Taking
    // the terminal first makes every key typed once the prompt shows the editor's.
    el_set(el, EL_PREP_TERM, 1);
    const char* got = el_gets(el, &count);
    if (session.abandoned) {
      terminal.out("\n");
      continue;
    }
    if (got == nullptr || count <= 0) {  // Ctrl-D, or the terminal went away
      terminal.out("\n");
      break;
    }
    // The shell's copy of the line is wiped once it ran (the editor keeps its own until the
    // next line overwrites it).
    WipedString line(std::string_view(got, static_cast<std::size_t>(count)));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // Only the masked line is kept: no password reaches the history file.
    const std::string kept = shell.masked(line, shell.mode());
    history(hist, &ev, H_ENTER, kept.c_str());
    if (!history_path.empty()) {
      const int fd = open(history_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        close(fd);
        history(hist, &ev, H_SAVE, history_path.c_str());
      }
    }
    const std::size_t width = columns(session.prompt);
    shell.interactive_line(line, width);
  }
  history_end(hist);
  el_end(el);
  return kExitOk;
}

}  // namespace ldapsh
