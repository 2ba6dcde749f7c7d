/* A CDDB client built on libcddb2: queries a table of contents and reads the first match, over
 * CDDBP or over HTTP, and prints what the library made of the reply in a fixed plain form that
 * the client test compares with the disc it imported.
 *
 * usage: libcddb_probe cddbp|http HOST PORT DISCID|calc SECONDS OFFSET... */
#include <cddb/cddb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *Text(const char *s) { return s != NULL ? s : ""; }

int main(int argc, char **argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: %s cddbp|http HOST PORT DISCID|calc SECONDS OFFSET...\n", argv[0]);
    return 2;
  }
  cddb_conn_t *conn = cddb_new();
  if (conn == NULL) return 1;
  cddb_cache_disable(conn);
  cddb_set_server_name(conn, argv[2]);
  cddb_set_server_port(conn, atoi(argv[3]));
  cddb_set_timeout(conn, 60);
  cddb_set_email_address(conn, "probe@localhost");
  if (strcmp(argv[1], "http") == 0) {
    cddb_http_enable(conn);
    cddb_set_http_path_query(conn, "/~cddb/cddb.cgi");
  }
  cddb_disc_t *disc = cddb_disc_new();
  for (int i = 6; i < argc; ++i) {
    cddb_track_t *track = cddb_track_new();
    cddb_track_set_frame_offset(track, atoi(argv[i]));
    cddb_disc_add_track(disc, track);
  }
  cddb_disc_set_length(disc, (unsigned)atoi(argv[5]));
  if (strcmp(argv[4], "calc") == 0) cddb_disc_calc_discid(disc);
  else cddb_disc_set_discid(disc, (unsigned)strtoul(argv[4], NULL, 16));

  int matches = cddb_query(conn, disc);
  if (matches < 0) {
    fprintf(stderr, "query failed: %s\n", cddb_error_str(cddb_errno(conn)));
    return 1;
  }
  printf("matches %d\n", matches);
  if (matches == 0) return 0;
  printf("match %s %08x\n", Text(cddb_disc_get_category_str(disc)), cddb_disc_get_discid(disc));
  if (!cddb_read(conn, disc)) {
    fprintf(stderr, "read failed: %s\n", cddb_error_str(cddb_errno(conn)));
    return 1;
  }
  printf("artist %s\n", Text(cddb_disc_get_artist(disc)));
  printf("title %s\n", Text(cddb_disc_get_title(disc)));
  printf("year %u\n", cddb_disc_get_year(disc));
  printf("genre %s\n", Text(cddb_disc_get_genre(disc)));
  printf("length %u\n", cddb_disc_get_length(disc));
  printf("revision %u\n", cddb_disc_get_revision(disc));
  for (cddb_track_t *t = cddb_disc_get_track_first(disc); t != NULL; t = cddb_disc_get_track_next(disc)) {
    printf("track %d %d %s\n", cddb_track_get_number(t), cddb_track_get_frame_offset(t), Text(cddb_track_get_title(t)));
  }
  cddb_disc_destroy(disc);
  cddb_destroy(conn);
  libcddb_shutdown();
  return 0;
}
