// The page's way into the client, posted to as a script of the page could.
#include <cstdlib>

#include "e2e/real_client/real_client_fixture.hpp"

namespace velmora::e2e {
namespace {

using Bridge = RealClient;

// A Blob body used to kill the client inside WebKit as its request was read.
TEST_F(Bridge, ABodyThatCannotBeReadIsABadRequestAndTheClientLivesOn) {
  ::setenv("VELMORA_E2E_PAGE_SCRIPT", R"js((async () => {
    const url = 'velmora://app/_bridge';
    const message = JSON.stringify({ kind: 'invoke', cmd: 'get_prefs', args: {} });
    const outcome = async (body) => {
      try {
        const response = await fetch(url, { method: 'POST', body });
        return String(response.status);
      } catch (error) {
        return 'failed';
      }
    };
    const form = new FormData();
    form.append('message', new Blob([message]));
    const seen = [await outcome(new Blob([message])), await outcome(new Blob([message], { type: 'text/plain;charset=UTF-8' })),
                  await outcome(form), await outcome(message)];
    const line = document.createElement('p');
    line.textContent = 'bridge answered ' + seen.join(' ');
    document.body.appendChild(line);
  })())js",
           1);
  ASSERT_NO_FATAL_FAILURE(launch());
  ::unsetenv("VELMORA_E2E_PAGE_SCRIPT");
  EXPECT_TRUE(wait_for_text_containing("bridge answered 400 400 400 200"));
  EXPECT_TRUE(running());
  ASSERT_NO_FATAL_FAILURE(type_key(long_key("bridge5a3f", vpn.add_port(test::Behaviour::ok()))));
  press_enter();
  EXPECT_TRUE(wait_for_button("Connect")) << "the bridge still serves the page";
}

}  // namespace
}  // namespace velmora::e2e
