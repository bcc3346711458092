/* The no-translation libintl behind libintl.h, built as libintl-8.dll. */
#include <libintl.h>

/* Hands the caller's own string back from each lookup, so a result lives exactly as long as the
   argument and must not be freed or written to. */
static char default_domain[] = "messages";

char *gettext(const char *msgid) { return (char *)msgid; }
char *dgettext(const char *domain, const char *msgid) { (void)domain; return (char *)msgid; }
char *dcgettext(const char *domain, const char *msgid, int category)
{
    (void)domain;
    (void)category;
    return (char *)msgid;
}
/* Plurals follow the English rule whatever the locale: 1 gives one, while 0 and 2 give many. */
char *ngettext(const char *one, const char *many, unsigned long n) { return (char *)(n == 1 ? one : many); }
char *dngettext(const char *domain, const char *one, const char *many, unsigned long n)
{
    (void)domain;
    return ngettext(one, many, n);
}
char *dcngettext(const char *domain, const char *one, const char *many, unsigned long n, int category)
{
    (void)domain;
    (void)category;
    return ngettext(one, many, n);
}
/* Nothing is stored: a given name comes straight back, and a null query gets the default. */
char *textdomain(const char *domain) { return domain ? (char *)domain : default_domain; }
char *bindtextdomain(const char *domain, const char *dirname) { (void)domain; return (char *)dirname; }
char *bind_textdomain_codeset(const char *domain, const char *codeset) { (void)domain; return (char *)codeset; }
