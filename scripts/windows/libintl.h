/* A libintl without translations: every lookup returns the message it was
   given. GLib and GMime call these; the programs ship no catalogues. */
#ifndef MORVANE_LIBINTL_H
#define MORVANE_LIBINTL_H
#if defined(__GNUC__)
#define MORVANE_INTL_FORMAT(n) __attribute__((__format_arg__(n)))
#else
#define MORVANE_INTL_FORMAT(n)
#endif
#ifdef __cplusplus
extern "C" {
#endif
char *gettext(const char *msgid) MORVANE_INTL_FORMAT(1);
char *dgettext(const char *domain, const char *msgid) MORVANE_INTL_FORMAT(2);
char *dcgettext(const char *domain, const char *msgid, int category) MORVANE_INTL_FORMAT(2);
char *ngettext(const char *one, const char *many, unsigned long n) MORVANE_INTL_FORMAT(1) MORVANE_INTL_FORMAT(2);
char *dngettext(const char *domain, const char *one, const char *many, unsigned long n)
    MORVANE_INTL_FORMAT(2) MORVANE_INTL_FORMAT(3);
char *dcngettext(const char *domain, const char *one, const char *many, unsigned long n, int category)
    MORVANE_INTL_FORMAT(2) MORVANE_INTL_FORMAT(3);
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dirname);
char *bind_textdomain_codeset(const char *domain, const char *codeset);
#ifdef __cplusplus
}
#endif
#endif
