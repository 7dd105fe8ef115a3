#!/usr/bin/perl
# SPDX-License-Identifier: Apache-2.0
# Writes the help2man include file that gives orvane-grab's manual page its COMMANDS section: every
# subcommand the tool's --help lists, each with its usage, its description and its arguments and options as
# the subcommand's own --help words them. Perl, as help2man is. Run on the program just built, in a pipe, so
# the help comes at its 80 columns.
# Usage: orvane-grab-commands.pl <orvane-grab> <output file>
use strict;
use warnings;

my ($tool, $output) = @ARGV;
die "usage: $0 <orvane-grab> <output file>\n" unless defined $output;

my $HELP_COLUMN = 30;    # where the help's option descriptions start
my $ROW_INDENT  = 2;     # the help's option and subcommand rows start here

sub Help {
    my @args = @_;
    open(my $pipe, '-|', $tool, @args, '--help') or die "cannot run $tool: $!\n";
    my $text = do { local $/; <$pipe> };
    close($pipe) or die "$tool @args --help failed\n";
    return $text;
}

# Text for roff: backslashes and hyphens as roff writes them, no line taken for a request.
sub Roff {
    my ($text) = @_;
    $text =~ s/\\/\\e/g;
    $text =~ s/-/\\-/g;
    $text =~ s/^([.'])/\\&$1/mg;
    return $text;
}

# The rows of one block ("Options:", "Positionals:"): [name, description], the description joined from
# its lines. A name too long for its column has its description on the lines below it.
sub Rows {
    my @lines = @_;
    my @rows;
    for my $line (@lines) {
        my $indent = length($line) - length($line =~ s/^ +//r);
        if ($indent == $ROW_INDENT) {
            if (length($line) > $HELP_COLUMN && substr($line, $HELP_COLUMN - 1, 1) eq ' ') {
                my $name = substr($line, 0, $HELP_COLUMN) =~ s/^\s+|\s+$//gr;
                push @rows, [$name, substr($line, $HELP_COLUMN)];
            } else {
                push @rows, [$line =~ s/^\s+|\s+$//gr, ''];
            }
        } elsif (@rows) {
            my $text = $line =~ s/^\s+|\s+$//gr;
            $rows[-1][1] .= ($rows[-1][1] eq '' ? '' : ' ') . $text;
        }
    }
    return @rows;
}

my $main = Help();
my @subcommands;
if ($main =~ /^Subcommands:\n(.*?)(?:\n\n|\z)/ms) {
    @subcommands = map { $_->[0] } Rows(split /\n/, $1);
}
die "$tool --help lists no subcommands\n" unless @subcommands;
(my $mainWords = $main) =~ s/\s+/ /g;

open(my $out, '>', $output) or die "cannot write $output: $!\n";
print $out "[COMMANDS]\n";
for my $name (@subcommands) {
    my $help = Help($name);
    my ($about, $usage, $rest) = $help =~ /\A(.*?)^Usage: ([^\n]*)\n(.*)\z/ms
        or die "$tool $name --help has no usage line\n";
    print $out ".SS \"$name\"\n.B " . Roff($usage) . "\n.PP\n" . Roff($about =~ s/\s+/ /gr =~ s/^ | $//gr) . "\n";
    # Blocks of rows under their headings, then paragraphs of the subcommand's own (a footer the main help
    # shows already stays out).
    for my $block (split /\n\n+/, $rest =~ s/\A\n+//r) {
        my @lines = split /\n/, $block;
        next unless @lines;
        if ($lines[0] =~ /^\S.*:$/) {
            shift @lines;
            for my $row (Rows(@lines)) {
                my ($names, $args) = split / /, $row->[0], 2;
                print $out ".TP\n\\fB" . Roff($names) . "\\fR" . (defined $args ? ' ' . Roff($args) : '') . "\n";
                print $out Roff($row->[1]) . "\n";
            }
            next;
        }
        my $words = join(' ', @lines) =~ s/\s+/ /gr =~ s/^ | $//gr;
        print $out ".PP\n" . Roff($words) . "\n" unless index($mainWords, $words) >= 0;
    }
}
close($out) or die "cannot write $output: $!\n";
