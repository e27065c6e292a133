#include "common/vendor_urls.h"

// The functions read the build-time macros directly, so they are safe to call while other
// files are still being initialised (the manual is filled in at start-up).

QString vendor_site_url() {
    const QUrl guide(QStringLiteral(VANNOR_GUIDE_URL));
    return guide.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::StripTrailingSlash);
}

QString vendor_site_host() {
    return QUrl(QStringLiteral(VANNOR_GUIDE_URL)).host();
}

QString download_page_url() {
    return vendor_site_url() + QStringLiteral("/download/");
}

QString vendor_service_host() {
    return QUrl(QStringLiteral(VANNOR_SERVER_URL)).host();
}
