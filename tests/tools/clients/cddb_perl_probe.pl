#!/usr/bin/perl
# A CDDB client built on the Perl CDDB module: queries a table of contents over CDDBP at
# protocol level 6 and reads every match, printing them in the plain form of the client test.
#
# usage: cddb_perl_probe.pl HOST PORT DISCID SECONDS OFFSET...
use strict;
use warnings;
use CDDB;
use IO::Socket::INET;

my ($host, $port, $id, $seconds, @offsets) = @ARGV;

# This CDDB.pm (1.222) takes Host and Port but connects to its own list of servers, the first
# of which is localhost:8880; the service under test listens on a port picked at run time, so
# that one connection is sent there.
{
  no warnings 'redefine';
  my $connect = \&IO::Socket::INET::new;
  *IO::Socket::INET::new = sub {
    my ($class, %args) = @_;
    if (($args{PeerAddr} // '') eq 'localhost' && ($args{PeerPort} // '') eq '8880') {
      ($args{PeerAddr}, $args{PeerPort}) = ($host, $port);
    }
    return $connect->($class, %args);
  };
}
binmode STDOUT, ':encoding(UTF-8)';
my $cddb = CDDB->new(Host => $host, Port => $port, Login => 'tester', Utf8 => 1)
  or die "cannot connect to $host:$port\n";
my @discs = $cddb->get_discs($id, \@offsets, $seconds);
print "matches ", scalar(@discs), "\n";
foreach my $disc (@discs) {
  my ($genre, $discid, $dtitle) = @$disc;
  print "match $genre $discid $dtitle\n";
  my $details = $cddb->get_disc_details($genre, $discid) or die "cannot read $genre $discid\n";
  print "dtitle $details->{dtitle}\n";
  print "year ", ($details->{dyear} // ''), "\n";
  print "genre ", ($details->{dgenre} // ''), "\n";
  print "length $details->{'disc length'}\n";
  print "revision $details->{revision}\n";
  my @titles = @{$details->{ttitles}};
  for my $n (0 .. $#titles) {
    print "track ", $n + 1, " $details->{offsets}[$n] $titles[$n]\n";
  }
}
