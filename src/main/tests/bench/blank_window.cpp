// The start-up benchmark's baseline: the least a WebKitGTK application does, from the same build
// and libraries as the application. One window of the application's size with a web view that
// loads a blank page; prints "loaded <CLOCK_REALTIME ns>" when the load has finished, then runs
// until SIGTERM or SIGINT so its memory can be read.
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1040, 760);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         timespec now{};
                         clock_gettime(CLOCK_REALTIME, &now);
                         std::printf("loaded %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                         std::fflush(stdout);
                     }),
                     nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    gtk_widget_show_all(window);
    for (int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add(signal, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    }
    gtk_main();
    return 0;
}
