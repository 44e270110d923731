#pragma once
/// WebDriver support, linked only into the automation build: lets WebKitWebDriver start a
/// session whose browsing context is our own view (created controlled by automation).

#include <functional>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace quorvant::host {

/// show is called when the session first asks for its browsing context, before our view is
/// handed over: the window opens and loads the page only then.
void enableAutomation(WebKitWebContext* context, WebKitWebView* view, const char* productName,
                      std::function<void()> show);

}  // namespace quorvant::host
