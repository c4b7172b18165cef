// The real GTK/WebKitGTK shell under Xvfb: the embedded page loads, commands and events cross the
// bridge both ways, close requests are intercepted, navigation is kept on the application's origin,
// the pages keep their storage in a private folder across starts, and the window paints.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/gtk_shell/gtk_test_loop.hpp"
#include "shell/assets/asset.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/bridge_request.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "util/strict_json.hpp"

namespace velmora::shell::gtk {
namespace {

using test::pump_until;

struct Call {
  std::string window;
  std::string command;
  std::string args;
};

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override { start_shell({}); }

  void start_shell(const std::filesystem::path& data_dir) {
    auto made = make_gtk_shell(
        GtkShellOptions{.version = "9.9.9-test", .site_host = "shop.example.test", .data_dir = data_dir});
    ASSERT_TRUE(made) << made.error().message();
    shell_ = std::move(made).value();
    loads_.clear();
    shell_->set_load_handler([this](std::string_view label) { loads_.emplace_back(label); });
    shell_->set_command_handler([this](std::string window, std::string command, std::string args, CommandReply reply) {
      handle(std::move(window), std::move(command), std::move(args), std::move(reply));
    });
  }

  void TearDown() override {
    for (auto& worker : workers_) worker.join();
    shell_.reset();
  }

  void handle(std::string window, std::string command, std::string args, CommandReply reply) {
    calls_.push_back({window, command, args});
    if (command == "status") {
      // Answers come from any thread; this one from a worker, as task commands do.
      workers_.emplace_back([reply] { reply({true, R"({"state":"disconnected"})", {}}); });
    } else if (command == "signed_in") {
      reply({true, "false", {}});
    } else if (command == "get_prefs") {
      reply({true, R"({"language":"en"})", {}});
    } else if (command == "echo") {
      reply({true, args, {}});
    } else if (command == "fail") {
      reply({false, {}, "it failed on purpose"});
    } else if (command == "never") {
      // Dropped without an answer.
    } else if (command == "later") {
      held_.push_back(std::move(reply));
    } else if (command == "report") {
      auto parsed = parse_strict_json(args);
      reports_.push_back(parsed ? parsed.value() : json("unparsable report"));
      reply({true, "null", {}});
    } else {
      reply({false, {}, "unknown command"});
    }
  }

  void open_main(bool visible = false) {
    ASSERT_TRUE(shell_->create_window(WindowSpec{.label = "main", .title = "velmora", .visible = visible}));
    ASSERT_TRUE(pump_until([&] { return !loads_.empty(); })) << "the page never finished loading";
    ASSERT_EQ(loads_.front(), "main");
  }

  // Runs a script in the main window's page and waits for the next thing it reports.
  json run_page(const std::string& script) {
    const std::size_t before = reports_.size();
    EXPECT_TRUE(shell_->evaluate_script("main", script));
    if (!pump_until([&] { return reports_.size() > before; })) return json("no report");
    return reports_[before];
  }

  std::unique_ptr<GtkShell> shell_;
  std::vector<std::string> loads_;
  std::vector<Call> calls_;
  std::vector<json> reports_;
  std::vector<std::thread> workers_;
  std::vector<CommandReply> held_;
};

TEST_F(GtkShellTest, CommandsCrossTheBridgeBothWays) {
  open_main();
  if (assets::built_in_page()) {
    // The built-in page calls these two on load.
    ASSERT_TRUE(pump_until([&] { return calls_.size() >= 2; }));
    EXPECT_EQ(calls_[0].command, "status");
    EXPECT_EQ(calls_[1].command, "get_prefs");
  }

  json out = run_page(R"js((async () => {
    const out = { label: velmora.label, version: velmora.version, siteHost: velmora.siteHost };
    out.status = await velmora.invoke('status');
    out.echo = await velmora.invoke('echo', { text: 'quote " backslash \\ line\u2028end', n: 3, nested: { a: [1, null] } });
    out.noArgs = await velmora.invoke('echo');
    const rejected = async (promise) => { try { await promise; return 'resolved'; } catch (e) { return { type: typeof e, text: e }; } };
    out.fail = await rejected(velmora.invoke('fail', { why: 'x' }));
    out.never = await rejected(velmora.invoke('never'));
    out.badArgs = await rejected(velmora.invoke('echo', 5));
    out.badName = await rejected(velmora.invoke(''));
    out.unknown = await rejected(velmora.invoke('no_such_command'));
    out.frozen = Object.isFrozen(velmora);
    await velmora.invoke('report', out);
  })())js");

  EXPECT_EQ(out["label"], "main");
  EXPECT_EQ(out["version"], "9.9.9-test");
  EXPECT_EQ(out["siteHost"], "shop.example.test");
  EXPECT_EQ(out["status"], json::parse(R"({"state":"disconnected"})"));
  EXPECT_EQ(out["echo"],
            json::parse(R"({"text":"quote \" backslash \\ line\u2028end","n":3,"nested":{"a":[1,null]}})"));
  EXPECT_EQ(out["noArgs"], json::object());
  EXPECT_EQ(out["fail"], json::parse(R"({"type":"string","text":"it failed on purpose"})"));
  EXPECT_EQ(out["never"], json::parse(R"({"type":"string","text":"the command gave no answer"})"));
  EXPECT_EQ(out["badArgs"], json::parse(R"({"type":"string","text":"command arguments must be an object"})"));
  EXPECT_EQ(out["badName"], json::parse(R"({"type":"string","text":"invalid command name"})"));
  EXPECT_EQ(out["unknown"], json::parse(R"({"type":"string","text":"unknown command"})"));
  EXPECT_EQ(out["frozen"], true);

  bool saw_fail = false;
  for (const auto& call : calls_) {
    EXPECT_EQ(call.window, "main");
    if (call.command == "fail") {
      saw_fail = true;
      EXPECT_EQ(call.args, R"({"why":"x"})");
    }
  }
  EXPECT_TRUE(saw_fail);
}

TEST_F(GtkShellTest, EachPagesMessagesReachItsOwnWindow) {
  open_main();
  ASSERT_TRUE(shell_->create_window(WindowSpec{.label = "terminal", .title = "terminal", .width = 600, .height = 400}));
  ASSERT_TRUE(pump_until([&] { return loads_.size() >= 2; }));
  for (const std::string label : {"terminal", "main", "terminal"}) {
    const std::size_t before = reports_.size();
    ASSERT_TRUE(shell_->evaluate_script(label, "velmora.invoke('report', { label: velmora.label })"));
    ASSERT_TRUE(pump_until([&] { return reports_.size() > before; }));
    EXPECT_EQ(reports_.back()["label"], label);
    // A page's own calls at load (the web UI's terminal asks for the status) may come in after the
    // report on a busy machine: the report's own call says which window it came from.
    const auto report =
        std::find_if(calls_.rbegin(), calls_.rend(), [](const Call& call) { return call.command == "report"; });
    ASSERT_NE(report, calls_.rend());
    EXPECT_EQ(report->window, label);
  }
}

// The bridge path answers only POSTs of a bounded size; whatever it refuses never reaches a command.
TEST_F(GtkShellTest, TheBridgeTakesOnlyBoundedPosts) {
  open_main();
  const std::string limit = std::to_string(bridge_message_limit);
  json out = run_page(R"js((async () => {
    const limit = )js" +
                      limit + R"js(;
    const url = 'velmora://app/_bridge';
    const answer = async (init) => {
      try {
        const response = await fetch(url, init);
        return { status: response.status, type: response.headers.get('Content-Type'),
                 cache: response.headers.get('Cache-Control'), text: await response.text() };
      } catch (error) {
        return String(error);
      }
    };
    const rejected = async (promise) => { try { await promise; return 'resolved'; } catch (e) { return e; } };
    const out = {};
    out.plain = await answer({ method: 'POST', body: JSON.stringify({ kind: 'invoke', cmd: 'echo', args: { a: 1 } }) });
    out.get = await answer();
    out.put = await answer({ method: 'PUT', body: JSON.stringify({ kind: 'invoke', cmd: 'echo' }) });
    const head = '{"kind":"invoke","cmd":"fail","args":{"t":"';
    const tail = '"}}';
    out.atLimit = await answer({ method: 'POST', body: head + 'x'.repeat(limit - head.length - tail.length) + tail });
    out.overLimit = await answer({ method: 'POST', body: 'x'.repeat(limit + 1) });
    out.hugeInvoke = await rejected(velmora.invoke('echo', { t: 'x'.repeat(limit) }));
    out.empty = await answer({ method: 'POST' });
    // Bodies that are no text: the first three used to crash the process as the body was read.
    const message = JSON.stringify({ kind: 'invoke', cmd: 'echo', args: { a: 2 } });
    const form = new FormData();
    form.append('message', new Blob([message]));
    out.notText = [await answer({ method: 'POST', body: new Blob([message]) }),
                   await answer({ method: 'POST', body: new Blob([message], { type: 'text/plain;charset=UTF-8' }) }),
                   await answer({ method: 'POST', body: form }),
                   await answer({ method: 'POST', body: new TextEncoder().encode(message).buffer }),
                   await answer({ method: 'POST', body: new URLSearchParams({ message }) })];
    await velmora.invoke('report', out);
  })())js");

  const auto refused = [](int status, const std::string& reason) {
    return json{{"status", status},
                {"type", "application/json"},
                {"cache", "no-store"},
                {"text", R"({"ok":false,"error":")" + reason + "\"}"}};
  };
  EXPECT_EQ(out["plain"], (json{{"status", 200},
                                {"type", "application/json"},
                                {"cache", "no-store"},
                                {"text", R"({"ok":true,"value":{"a":1}})"}}));
  EXPECT_EQ(out["get"], refused(405, "the bridge takes POST requests only"));
  EXPECT_EQ(out["put"], refused(405, "the bridge takes POST requests only"));
  EXPECT_EQ(out["atLimit"]["text"], R"({"ok":false,"error":"it failed on purpose"})");
  EXPECT_EQ(out["overLimit"], refused(413, "bridge message too large"));
  EXPECT_EQ(out["hugeInvoke"], "bridge message too large");
  EXPECT_EQ(out["empty"], refused(400, "couldn't read the bridge message"));
  ASSERT_EQ(out["notText"].size(), 5u);
  for (const auto& answer : out["notText"]) EXPECT_EQ(answer, refused(400, "couldn't read the bridge message"));

  std::vector<std::string> commands;
  for (const auto& call : calls_) {
    if (call.command == "echo" || call.command == "fail") commands.push_back(call.command);
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"echo", "fail"}));
}

// A view that is not one of the shell's windows gets nothing from the bridge, though it loads the
// application's pages from the same scheme.
TEST_F(GtkShellTest, TheBridgeRefusesAViewThatIsNoWindow) {
  auto* context = webkit_web_context_new_ephemeral();
  register_app_scheme(context);
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr)));
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  webkit_web_view_load_uri(view, "velmora://app/index.html");
  ASSERT_TRUE(pump_until([&] { return loaded; }));

  std::optional<std::string> answer;
  webkit_web_view_call_async_javascript_function(
      view,
      "const response = await fetch('velmora://app/_bridge', { method: 'POST', body: "
      "'{\"kind\":\"invoke\",\"cmd\":\"report\",\"args\":{}}' });"
      "return response.status + ' ' + await response.text();",
      -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer out) {
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        char* text = value ? jsc_value_to_string(value) : nullptr;
        *static_cast<std::optional<std::string>*>(out) = text ? text : "no answer";
        g_free(text);
        if (value) g_object_unref(value);
      },
      &answer);
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, R"(403 {"ok":false,"error":"not a window of this application"})");
  EXPECT_TRUE(calls_.empty());

  g_signal_handlers_disconnect_by_data(view, &loaded);
  g_object_unref(view);
  g_object_unref(context);
}

// A task may answer after the user closed the window that asked.
TEST_F(GtkShellTest, AReplyAfterItsWindowClosedIsDropped) {
  open_main();
  ASSERT_TRUE(shell_->create_window(WindowSpec{.label = "terminal", .title = "terminal"}));
  ASSERT_TRUE(pump_until([&] { return loads_.size() >= 2; }));
  ASSERT_TRUE(shell_->evaluate_script("main", "velmora.invoke('later')"));
  ASSERT_TRUE(pump_until([&] { return held_.size() == 1; }));
  ASSERT_TRUE(shell_->close_window("main"));
  workers_.emplace_back([reply = std::move(held_.front())] { reply({true, "1", {}}); });
  held_.clear();
  workers_.back().join();
  workers_.pop_back();
  bool passed = false;
  shell_->post([&] { passed = true; });
  ASSERT_TRUE(pump_until([&] { return passed; }));

  json out = [&] {
    const std::size_t before = reports_.size();
    EXPECT_TRUE(shell_->evaluate_script("terminal", "velmora.invoke('report', { label: velmora.label })"));
    return pump_until([&] { return reports_.size() > before; }) ? reports_.back() : json("no report");
  }();
  EXPECT_EQ(out["label"], "terminal");
}

TEST_F(GtkShellTest, EventsFromAnotherThreadReachThePageInOrder) {
  open_main();
  json ready = run_page(R"js((() => {
    window.got = [];
    velmora.listen('velmora:test', () => { throw new Error('a failing listener does not stop the others'); });
    velmora.listen('velmora:test', (payload) => {
      window.got.push(payload);
      if (payload === 'last') velmora.invoke('report', { got: window.got, dropped: window.dropped });
    });
    const off = velmora.listen('velmora:test', () => { window.dropped = true; });
    off();
    velmora.invoke('report', { ready: true });
  })())js");
  ASSERT_EQ(ready["ready"], true);

  const std::string tricky = R"({"text":"quote \" backslash \\ newline \n sep \u2028 </script> 😀"})";
  std::thread sender([&] {
    shell_->emit("velmora:test", tricky);
    shell_->emit("velmora:other", "1");
    shell_->emit("velmora:test", "{");  // not JSON: dropped in the page
    shell_->emit("velmora:test", "true");
    shell_->emit("velmora:test", R"("last")");
  });
  sender.join();
  ASSERT_TRUE(pump_until([&] { return reports_.size() >= 2; }));
  const json& got = reports_[1]["got"];
  ASSERT_EQ(got.size(), 3u) << got.dump();
  EXPECT_EQ(got[0], json::parse(tricky));
  EXPECT_EQ(got[1], true);
  EXPECT_EQ(got[2], "last");
  EXPECT_FALSE(reports_[1].contains("dropped"));
}

// A burst of events (a core logging every connection) reaches the page gathered: the page counts its
// script runs as the tasks its listener is called in. Each event still reaches the listener on its own,
// in order, and a payload that is not JSON drops only itself.
TEST_F(GtkShellTest, ABurstOfEventsReachesThePageInFewScriptRuns) {
  open_main();
  json ready = run_page(R"js((() => {
    window.burst = { seen: 0, runs: 0, inTask: false, ordered: true };
    velmora.listen('velmora:burst', (n) => {
      const b = window.burst;
      if (!b.inTask) {
        b.inTask = true;
        b.runs += 1;
        queueMicrotask(() => { b.inTask = false; });
      }
      if (n !== b.seen) b.ordered = false;
      b.seen += 1;
      if (n === 4999) velmora.invoke('report', { seen: b.seen, runs: b.runs, ordered: b.ordered });
    });
    velmora.invoke('report', { ready: true });
  })())js");
  ASSERT_EQ(ready["ready"], true);

  // Sent while the loop is busy here, as a burst finds it: they are all waiting before any is delivered.
  for (int i = 0; i < 5000; ++i) {
    if (i == 2500) shell_->emit("velmora:burst", "{");
    shell_->emit("velmora:burst", std::to_string(i));
  }
  ASSERT_TRUE(pump_until([&] { return reports_.size() >= 2; }));
  EXPECT_EQ(reports_[1]["seen"], 5000);
  EXPECT_EQ(reports_[1]["ordered"], true);
  EXPECT_EQ(reports_[1]["runs"], 1) << "each event was a script run of its own";
}

// While events keep coming from another thread, a command of the page is answered: the page is not
// left behind a queue of scripts.
TEST_F(GtkShellTest, ACommandIsAnsweredWhileEventsKeepComing) {
  open_main();
  json ready = run_page(R"js((() => {
    window.flood = { seen: 0, runs: 0, inTask: false };
    velmora.listen('velmora:flood', () => {
      const f = window.flood;
      f.seen += 1;
      if (!f.inTask) {
        f.inTask = true;
        f.runs += 1;
        queueMicrotask(() => { f.inTask = false; });
      }
      if (f.seen === 2000) velmora.invoke('echo', { during: true }).then((r) => velmora.invoke('report', { ...r, seen: f.seen, runs: f.runs }));
    });
    velmora.invoke('report', { ready: true });
  })())js");
  ASSERT_EQ(ready["ready"], true);

  std::atomic<bool> answered = false;
  std::thread sender([&] {
    // Paced only so that the queue does not outgrow the machine; far faster than a core logs.
    while (!answered) {
      for (int i = 0; i < 20; ++i)
        shell_->emit("velmora:flood", R"({"at":1,"src":"xray","level":"info","msg":"accepted tcp:127.0.0.1:443"})");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool reported = pump_until([&] { return reports_.size() >= 2; });
  answered = true;
  sender.join();
  ASSERT_TRUE(reported);
  EXPECT_EQ(reports_[1]["during"], true);
  // Far fewer script runs than events: at most one per frame, each carrying what arrived meanwhile.
  EXPECT_LT(reports_[1]["runs"].get<int>() * 10, reports_[1]["seen"].get<int>()) << reports_[1].dump();
}

TEST_F(GtkShellTest, PagesStayOnTheApplicationOriginAndCarryThePolicy) {
  // The policy must keep inline scripts out; a blocked one then reports the policy the page received.
  const std::string policy(assets::content_security_policy());
  const auto script_src = policy.find("script-src");
  ASSERT_NE(script_src, std::string::npos) << policy;
  ASSERT_EQ(policy.substr(script_src, policy.find(';', script_src) - script_src).find("'unsafe-inline'"),
            std::string::npos)
      << policy;

  open_main();
  json out = run_page(R"js((async () => {
    const out = { contentType: document.contentType };
    out.popup = window.open('velmora://app/index.html') === null;
    out.missing = await new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = '/no/such/file.js';
      script.onload = () => resolve('loaded');
      script.onerror = () => resolve('failed');
      document.head.append(script);
    });
    out.policy = await new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.originalPolicy), { once: true });
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true;';
      document.head.append(inline);
    });
    out.inlineRan = window.inlineRan === true;
    location.href = 'http://127.0.0.1:9/elsewhere';
    setTimeout(() => { out.href = location.href; velmora.invoke('report', out); }, 300);
  })())js");

  EXPECT_EQ(out["contentType"], "text/html");
  EXPECT_EQ(out["popup"], true);
  EXPECT_EQ(out["missing"], "failed");
  EXPECT_EQ(out["policy"], policy);
  EXPECT_EQ(out["inlineRan"], false);
  EXPECT_EQ(out["href"], "velmora://app/index.html");
  EXPECT_EQ(loads_.size(), 1u) << "a second page loaded";
}

TEST_F(GtkShellTest, CloseRequestsAskTheHandlerAndTheLastCloseEndsTheLoop) {
  std::vector<std::string> asked;
  bool keep_open = true;
  shell_->set_close_handler([&](std::string_view label) {
    asked.emplace_back(label);
    if (keep_open) shell_->hide_window(label);
    return keep_open;
  });
  open_main(true);
  EXPECT_TRUE(shell_->is_visible("main"));

  // The bridge's close and the page's own window.close() are both close requests.
  shell_->evaluate_script("main", "velmora.window.close()");
  ASSERT_TRUE(pump_until([&] { return asked.size() == 1; }));
  EXPECT_TRUE(shell_->has_window("main"));
  EXPECT_FALSE(shell_->is_visible("main"));

  shell_->evaluate_script("main", "window.close()");
  ASSERT_TRUE(pump_until([&] { return asked.size() == 2; }));
  EXPECT_TRUE(shell_->has_window("main"));

  ASSERT_TRUE(shell_->create_window(WindowSpec{.label = "terminal", .title = "terminal", .width = 600, .height = 400}));
  EXPECT_FALSE(shell_->create_window(WindowSpec{.label = "terminal"})) << "labels are unique";
  ASSERT_TRUE(pump_until([&] { return loads_.size() == 2; }));
  EXPECT_EQ(loads_[1], "terminal");

  keep_open = false;
  shell_->evaluate_script("main", "velmora.window.close()");
  ASSERT_TRUE(pump_until([&] { return !shell_->has_window("main"); }));
  EXPECT_EQ(asked, (std::vector<std::string>{"main", "main", "main"}));
  EXPECT_TRUE(shell_->has_window("terminal"));

  // close_window does not ask; with no window left, run() ends with 0.
  shell_->post([&] { EXPECT_TRUE(shell_->close_window("terminal")); });
  guint guard = g_timeout_add_seconds(
      60,
      [](gpointer s) -> gboolean {
        static_cast<GtkShell*>(s)->quit(99);
        return G_SOURCE_REMOVE;
      },
      shell_.get());
  EXPECT_EQ(shell_->run(), 0);
  g_source_remove(guard);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_FALSE(shell_->close_window("terminal"));
}

// The helpers of one kind (web, network) that WebKit started for this test process and that have not
// ended yet, by their command name.
std::vector<pid_t> webkit_helpers(std::string_view kind) {
  const std::string name = "WebKit" + std::string(kind);
  std::vector<pid_t> found;
  for (const auto& process : test::list_processes()) {
    if (process.name.starts_with(name) && process.parent == getpid() && process.state != 'Z') {
      found.push_back(process.pid);
    }
  }
  return found;
}

std::filesystem::perms mode_of(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

TEST_F(GtkShellTest, PageStorageOutlivesTheShellInAPrivateFolder) {
  const test::TempDir temp;
  const std::filesystem::path& base = temp.path();
  const auto folder = base / "app" / "webview";
  constexpr auto owner_only = std::filesystem::perms::owner_all;

  shell_.reset();
  start_shell(folder);
  open_main();
  json stored = run_page("localStorage.setItem('velmora-theme', 'dark'); velmora.invoke('report', {stored: true})");
  ASSERT_EQ(stored["stored"], true);
  EXPECT_EQ(mode_of(base / "app"), owner_only);
  EXPECT_EQ(mode_of(folder), owner_only);

  // A folder others could read is narrowed again at the next start.
  shell_.reset();
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  start_shell(folder);
  open_main();
  json read = run_page("velmora.invoke('report', {theme: localStorage.getItem('velmora-theme')})");
  EXPECT_EQ(read["theme"], "dark");
  EXPECT_EQ(mode_of(folder), owner_only);

  shell_.reset();
}

TEST_F(GtkShellTest, QuitFromAnotherThreadEndsTheLoopWithItsCode) {
  open_main();
  std::thread([&] { shell_->quit(7); }).join();
  EXPECT_EQ(shell_->run(), 7);
}

TEST_F(GtkShellTest, PageIsLoadedAgainAfterItsProcessCrashes) {
  open_main(true);
  const auto victims = webkit_helpers("WebProces");
  ASSERT_FALSE(victims.empty());
  for (pid_t pid : victims) kill(pid, SIGKILL);
  ASSERT_TRUE(pump_until([&] { return loads_.size() == 2; })) << "the page stayed dead";
  json out = run_page("velmora.invoke('report', {label: velmora.label})");
  EXPECT_EQ(out["label"], "main");
}

TEST_F(GtkShellTest, WindowIsPaintedOnScreen) {
  open_main(true);
  // The built-in page shows its command results once they arrive; the picture is taken after that.
  json painted = run_page(R"js((async () => {
    const prefs = document.getElementById('prefs');
    while (prefs && prefs.textContent === '\u2026') await new Promise((resolve) => setTimeout(resolve, 20));
    while (document.body.innerText.trim() === '') await new Promise((resolve) => setTimeout(resolve, 20));
    requestAnimationFrame(() => requestAnimationFrame(() => velmora.invoke('report', { painted: true })));
  })())js");
  ASSERT_EQ(painted["painted"], true);

  GtkWindow* main = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr; it = it->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(it->data)) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(it->data)), "velmora") == 0) {
      main = GTK_WINDOW(it->data);
    }
  }
  g_list_free(toplevels);
  ASSERT_NE(main, nullptr);
  int width = 0;
  int height = 0;
  gtk_window_get_size(main, &width, &height);
  EXPECT_EQ(width, 380);
  EXPECT_EQ(height, 600);
  EXPECT_FALSE(gtk_window_get_decorated(main));
  EXPECT_FALSE(gtk_window_get_resizable(main));

  const std::filesystem::path dir = VELMORA_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  const auto root_shot = (dir / "gtk_screen.png").string();
  const auto window_shot = (dir / "gtk_main_window.png").string();

  // The frame reaches the X server a little after the page painted it: look again until the
  // window's area holds more than one colour (or the guard ends the wait).
  std::string colours;
  ASSERT_TRUE(pump_until([&] {
    gdk_display_sync(gdk_display_get_default());
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &x, &y);
    const std::string crop =
        std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
    if (std::system(("import -window root '" + root_shot + "'").c_str()) != 0) return false;
    if (std::system(("convert '" + root_shot + "' -crop " + crop + " +repage '" + window_shot + "'").c_str()) != 0)
      return false;
    FILE* pipe = popen(("convert '" + window_shot + "' -format %k info:").c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[64] = {};
    colours = fgets(buffer, sizeof buffer, pipe) ? buffer : "";
    pclose(pipe);
    if (std::atoi(colours.c_str()) > 1) return true;
    g_usleep(100 * 1000);
    return false;
  })) << "the window stayed blank; last colour count: "
      << colours;
  EXPECT_GT(std::atoi(colours.c_str()), 1);
}

// A suite of its own: its many starts take longer than the others together.
class GtkShellStorage : public GtkShellTest {};

// Makes WebKit's network processes started while it lives slow to read what web processes send them
// (slow_web_reads.cpp), from start() to stop(), as a loaded machine can.
class SlowWebReads {
 public:
  SlowWebReads() {
    const char* preloaded = std::getenv("LD_PRELOAD");
    if (preloaded != nullptr) preloaded_ = preloaded;
    const std::string library = VELMORA_SLOW_WEB_READS_LIBRARY;
    ::setenv("LD_PRELOAD", preloaded_ ? (library + ":" + *preloaded_).c_str() : library.c_str(), 1);
    ::setenv("VELMORA_SLOW_WEB_READS", flag_.c_str(), 1);
  }
  ~SlowWebReads() {
    stop();
    ::unsetenv("VELMORA_SLOW_WEB_READS");
    if (preloaded_) {
      ::setenv("LD_PRELOAD", preloaded_->c_str(), 1);
    } else {
      ::unsetenv("LD_PRELOAD");
    }
  }
  SlowWebReads(const SlowWebReads&) = delete;
  SlowWebReads& operator=(const SlowWebReads&) = delete;

  void start() { std::ofstream(flag_).put('1'); }
  void stop() {
    std::error_code ignored;
    std::filesystem::remove(flag_, ignored);
  }

 private:
  test::TempDir folder_;
  std::filesystem::path flag_ = folder_.path() / "slow";
  std::optional<std::string> preloaded_;
};

// The user picks a theme and quits at once: the shell is destroyed right after the write, which goes to
// WebKit's network process over another connection than the report and is still on its way there: the
// network process is made slow to read it, as on a loaded machine. The process may then end, and at the
// end of a session whatever WebKit still runs goes with it: a network helper still alive once the shell
// is gone is killed here. Each start reads the last round's choice and makes its own.
TEST_F(GtkShellStorage, SurvivesAQuitRightAfterTheWrite) {
  const test::TempDir temp;
  const std::filesystem::path& base = temp.path();
  constexpr int kRounds = 20;
  // Both are themes the page keeps as they are.
  const auto theme = [](int round) -> std::string { return round % 2 == 0 ? "dark" : "light"; };

  std::vector<std::string> lost;
  shell_.reset();
  SlowWebReads slow;
  for (int round = 0; round <= kRounds; ++round) {
    start_shell(base / "webview");
    open_main();
    slow.start();
    json out = run_page(
        "const before = localStorage.getItem('velmora-theme');"
        "localStorage.setItem('velmora-theme', '" +
        theme(round) +
        "');"
        "velmora.invoke('report', {before})");
    if (round > 0 && out["before"] != theme(round - 1)) {
      lost.push_back("round " + std::to_string(round) + " read " + out["before"].dump());
    }
    shell_.reset();
    slow.stop();
    for (pid_t pid : webkit_helpers("Network")) kill(pid, SIGKILL);
  }
  EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);
}

// The user picks a language and quits at once: the page's command to store it is still on its way when
// the windows start to close. Such a command is carried out then; any other is refused, as its owner
// may be winding down what it needs.
TEST_F(GtkShellStorage, ASettingSentRightBeforeTheQuitIsStored) {
  open_main();
  const std::size_t before = calls_.size();
  // Nothing turns the loop between the page's calls and the quit: both reach the shell while it closes.
  ASSERT_TRUE(shell_->evaluate_script(
      "main", "velmora.invoke('set_language', {lang: 'ru'}); velmora.invoke('echo', {lang: 'zh'});"));
  shell_->close_pages([](std::string_view command) { return command == "set_language"; });

  std::vector<std::string> carried_out;
  for (std::size_t i = before; i < calls_.size(); ++i) carried_out.push_back(calls_[i].command + calls_[i].args);
  EXPECT_EQ(carried_out, std::vector<std::string>{R"(set_language{"lang":"ru"})"});
  EXPECT_FALSE(shell_->has_window("main"));
  EXPECT_FALSE(shell_->create_window(WindowSpec{.label = "main"})) << "a window made after the pages closed";
}

TEST(NoDisplay, FactoryReportsInsteadOfCrashing) {
  if (g_getenv("DISPLAY") != nullptr || g_getenv("WAYLAND_DISPLAY") != nullptr) GTEST_SKIP() << "a display is set";
  auto made = make_gtk_shell(GtkShellOptions{.version = "1"});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(made.error().text(), "couldn't open a display for the window");
}

}  // namespace
}  // namespace velmora::shell::gtk
