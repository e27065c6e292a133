#pragma once

#include <QString>
#include <QUrl>

// The vendor's addresses are fixed at build time (CMake cache variables), not settings: the web
// service that serves the update manifest and the relay, and the web site with the online guide
// and the download page.

// `SERVER_URL`: the default base of the vendor web service; the hand-set `server_url` setting
// replaces it.
inline const QString SERVER_URL = QStringLiteral(VANNOR_SERVER_URL);
// The online guide ("/tutorial/" of the vendor web site).
inline const QString GUIDE_URL = QStringLiteral(VANNOR_GUIDE_URL);

// The vendor web site: the scheme and host of the guide's address.
QString vendor_site_url();
// {site} in the product's texts: the web site's host name, e.g. "vannor.live".
QString vendor_site_host();
// The web site's "/download/" page, where the update prompt leads by default.
QString download_page_url();
// The host name of the vendor web service, shown where captions are published.
QString vendor_service_host();
