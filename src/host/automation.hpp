#pragma once
/// WebDriver support, linked only into the automation build: lets WebKitWebDriver start a
/// session whose browsing context is our own view (created controlled by automation).

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace quorvant::host {

void enableAutomation(WebKitWebContext* context, WebKitWebView* view, const char* productName);

}  // namespace quorvant::host
