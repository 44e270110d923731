/*
 * Hands the app's own web view to a WebDriver automation session. enableAutomation permits
 * automation on the context and keeps a heap record of the view, product name and show callback.
 * When a session starts it is given the product name and version 0.1.0. Its create-web-view
 * request runs show once and then gets the same view back.
 */
#include "src/host/automation.hpp"

#include <webkit2/webkit2.h>

namespace quorvant::host {

namespace {

struct Automation {
    WebKitWebView* view;
    const char* productName;
    std::function<void()> show;
};

WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) {
    auto* automation = static_cast<Automation*>(data);
    if (automation->show) {
        // Moving the callback out and nulling it makes later create-web-view requests skip show
        // and only return the view.
        auto show = std::move(automation->show);
        automation->show = nullptr;
        show();
    }
    return automation->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* automation = static_cast<Automation*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, automation->productName);
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&onCreateWebView), automation);
}

}  // namespace

void enableAutomation(WebKitWebContext* context, WebKitWebView* view, const char* productName,
                      std::function<void()> show) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // Lives as long as the process: the session may start at any time.
    auto* automation = new Automation{view, productName, std::move(show)};
    g_signal_connect(context, "automation-started", G_CALLBACK(&onAutomationStarted), automation);
}

}  // namespace quorvant::host
