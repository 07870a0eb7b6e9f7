/*
 * Implements the window's save-file dialog and URL-opening facilities. The JSON arguments are read
 * fully before any GTK call, so a malformed request fails without showing anything. The save
 * dialog is non-blocking: the reply is moved to the heap and answered later from the dialog's
 * response handler, which also frees the reply and the dialog. Opening a URL parses it as an
 * absolute URI and hands only http or https addresses with an authority to the desktop's default
 * handler.
 */
#include "shell/gtk/desktop.hpp"

#include <filesystem>
#include <memory>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "util/json.hpp"

namespace drovane::shell::gtk {

namespace json = boost::json;

namespace {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct SaveRequest {
    std::string default_path;
    std::vector<FileFilter> filters;
};

// A missing defaultPath becomes empty; a missing or null filters field means no filters, but any
// other non-array fails. Each filter needs a string name and a string array of extensions, and the
// first bad entry fails the whole request.
Result<SaveRequest> read_save_request(const json::value& args) {
    auto object = util::expect_object(args, "struct SaveDialogOptions");
    if (!object) return fail(object.error());
    SaveRequest request;
    auto default_path = util::read_optional_string_field(**object, "defaultPath");
    if (!default_path) return fail(default_path.error());
    request.default_path = default_path->value_or("");
    const json::value* filters = (*object)->if_contains("filters");
    if (filters == nullptr || filters->is_null()) return request;
    auto list = util::expect_array(*filters, "a sequence");
    if (!list) return fail(list.error());
    for (const json::value& entry : **list) {
        auto filter = util::expect_object(entry, "struct FileFilter");
        if (!filter) return fail(filter.error());
        auto name = util::read_string_field(**filter, "name");
        if (!name) return fail(name.error());
        auto extensions_field = util::require_field(**filter, "extensions");
        if (!extensions_field) return fail(extensions_field.error());
        auto extensions = util::read_string_array(**extensions_field);
        if (!extensions) return fail(extensions.error());
        request.filters.push_back({std::move(*name), std::move(*extensions)});
    }
    return request;
}

// Takes back ownership of the reply allocated in show_save_dialog, so it is freed however this
// returns. Cancelling or closing answers "null"; an accepted file answers its path as a JSON
// string, e.g. "\"/tmp/a.json\"".
void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FacilityReply> reply(static_cast<FacilityReply*>(data));
    std::string result = "null";
    if (response == GTK_RESPONSE_ACCEPT) {
        // An accepted response that yields no file name is still answered with null.
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            result = util::compact_json(json::string(file));
            g_free(file);
        }
    }
    g_object_unref(dialog);
    (*reply)(std::move(result));
}

}  // namespace

void show_save_dialog(GtkWindow* parent, const json::value& args, FacilityReply reply) {
    auto request = read_save_request(args);
    if (!request) return reply(fail(request.error()));

    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("保存", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // For "/tmp/out/log.json" the folder becomes "/tmp/out" and the name "log.json"; a bare
    // "log.json" sets only the name, and an empty path sets neither.
    std::filesystem::path default_path(request->default_path);
    if (default_path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, default_path.parent_path().c_str());
    }
    if (default_path.has_filename()) gtk_file_chooser_set_current_name(chooser, default_path.filename().c_str());
    for (const FileFilter& wanted : request->filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const std::string& extension : wanted.extensions) {
            // Extensions are given without the dot, so "json" becomes the pattern "*.json".
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
    // The reply must outlive this call, so a heap copy travels as the signal's user data and is
    // deleted by on_save_response.
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), new FacilityReply(std::move(reply)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Status open_in_browser(std::string_view url) {
    // Relative references fail to parse; "mailto:x" fails the scheme check and "http:foo" fails
    // for lack of an authority.
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || (parsed->scheme_id() != boost::urls::scheme::http &&
                    parsed->scheme_id() != boost::urls::scheme::https) || !parsed->has_authority()) {
        return fail("only http and https addresses can be opened");
    }
    GError* error = nullptr;
    std::string text(parsed->buffer());
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        // The message text is built before the GError is freed, since it reads error->message.
        std::string message = std::string("failed to open ") + text + ": " + error->message;
        g_error_free(error);
        return fail(message);
    }
    return {};
}

Result<std::string> open_url(const json::value& args) {
    auto object = util::expect_object(args, "struct OpenUrlOptions");
    if (!object) return fail(object.error());
    auto url = util::read_string_field(**object, "url");
    if (!url) return fail(url.error());
    if (auto opened = open_in_browser(*url); !opened) return fail(opened.error());
    // "null" is the JSON the bridge sends back as the result's value.
    return std::string("null");
}

}  // namespace drovane::shell::gtk
