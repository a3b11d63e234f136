#include "platform/net/Curl.hpp"

#include "platform/loader/SharedLibrary.hpp"

namespace platform {

const Curl& curl() {
    static const Curl table = [] {
        Curl loaded{};
        {
            const auto library = SharedLibrary::open({"libcurl.so.4"});
#define TOLVANE_CURL_SYMBOL(member) loaded.member = library.symbol<decltype(::curl_##member)>("curl_" #member)
            TOLVANE_CURL_SYMBOL(global_init);
            TOLVANE_CURL_SYMBOL(easy_init);
            TOLVANE_CURL_SYMBOL(easy_cleanup);
            TOLVANE_CURL_SYMBOL(easy_reset);
            TOLVANE_CURL_SYMBOL(easy_setopt);
            TOLVANE_CURL_SYMBOL(easy_getinfo);
            TOLVANE_CURL_SYMBOL(easy_strerror);
            TOLVANE_CURL_SYMBOL(free);
            TOLVANE_CURL_SYMBOL(multi_init);
            TOLVANE_CURL_SYMBOL(multi_cleanup);
            TOLVANE_CURL_SYMBOL(multi_add_handle);
            TOLVANE_CURL_SYMBOL(multi_remove_handle);
            TOLVANE_CURL_SYMBOL(multi_perform);
            TOLVANE_CURL_SYMBOL(multi_poll);
            TOLVANE_CURL_SYMBOL(multi_wakeup);
            TOLVANE_CURL_SYMBOL(multi_info_read);
            TOLVANE_CURL_SYMBOL(slist_append);
            TOLVANE_CURL_SYMBOL(slist_free_all);
            TOLVANE_CURL_SYMBOL(url);
            TOLVANE_CURL_SYMBOL(url_cleanup);
            TOLVANE_CURL_SYMBOL(url_get);
            TOLVANE_CURL_SYMBOL(url_set);
#undef TOLVANE_CURL_SYMBOL
        }
        if (loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) tolvane::fatal("libcurl could not be initialised");
        return loaded;
    }();
    return table;
}

}  // namespace platform
